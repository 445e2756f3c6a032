#pragma once

// A list of records written either as the list of records or as one table: {"fields": [the
// names of the record's fields in declared order], "rows": [each record as the array of its
// fields in that order]}. Each row is the array form the record's reader takes. A long list so
// carries its members' names once rather than in every record, where they are more than half
// of its text.

#include <tuple>
#include <vector>

#include "base/json.hpp"

namespace zept::json {

template <Record T>
struct RecordList {
  std::vector<T> records;
  bool as_table = false;
};

template <Record T>
struct Codec<RecordList<T>> {
  static void write(Writer& w, const RecordList<T>& list) {
    if (!list.as_table) {
      json::write(w, list.records);
      return;
    }
    w.begin_object();
    w.key("fields");
    w.begin_array();
    std::apply([&](const auto&... f) { (w.string(f.name), ...); }, T::k_fields);
    w.end_array();
    w.key("rows");
    w.begin_array();
    for (const T& record : list.records) {
      w.begin_array();
      std::apply([&](const auto&... f) { (json::write(w, record.*(f.member)), ...); }, T::k_fields);
      w.end_array();
    }
    w.end_array();
    w.end_object();
  }
};

}  // namespace zept::json
