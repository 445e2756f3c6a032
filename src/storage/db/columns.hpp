#pragma once

// The columns a row mapper reads, named once: the same list gives the SELECT its column list
// and the mapper each column's place in the row. `k_agent["name"]` is worked out while compiling,
// and a name that is not in the list does not compile, so a mapper and its SELECT cannot drift
// apart.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zept::storage::db {

template <std::size_t N>
struct Columns {
  std::array<std::string_view, N> names;

  // The place of the column in the row.
  consteval int operator[](std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    throw "no column of that name in the list";
  }

  // "a, b, c", each name prefixed with `table` and a dot when one is given ("r" gives "r.a").
  std::string list(std::string_view table = {}) const {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) text += ", ";
      if (!table.empty()) {
        text += table;
        text += '.';
      }
      text += names[i];
    }
    return text;
  }

  // "SELECT a, b, c " followed by the rest of the statement.
  std::string select(std::string_view rest) const {
    std::string sql = "SELECT " + list();
    sql += ' ';
    sql += rest;
    return sql;
  }
};

template <class... Names>
consteval auto columns(Names... names) {
  return Columns<sizeof...(Names)>{{std::string_view(names)...}};
}

}  // namespace zept::storage::db
