/*
 * Compares two tables of the analytics database by key and reports matches, differing amounts,
 * one-sided keys and overall sums. Each table is first reduced in memory to one total per key. A
 * pass over the totals of A then settles the shared keys and those missing from B, and a second
 * pass over B picks up the keys missing from A. Names are sanitized as they are when a file is
 * loaded, so a header such as "Invoice No" finds the column invoice_no.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unordered_map>

#include "base/files.hpp"
#include "base/text.hpp"
#include "tools/accounting/analytics_db.hpp"
#include "tools/accounting/tools.hpp"
#include "tools/schema.hpp"

namespace zept::tools::accounting {

namespace {

// Limits the listed keys of each one-sided group, not their counts.
constexpr std::size_t k_sample_size = 20;

json::Value finite_or_null(double value) {
  return std::isfinite(value) ? json::Value(value) : json::Value(nullptr);
}

// Rows with the same key add up in by_key, while records counts rows: "INV1" with 60 and again
// with 40 gives one key of 100 and two records.
struct Totals {
  std::unordered_map<std::string, double> by_key;
  std::uint32_t records = 0;
  double sum = 0.0;
};

std::string_view type_name(sqlite::ColumnType type) {
  switch (type) {
    case sqlite::ColumnType::Integer:
      return "Integer";
    case sqlite::ColumnType::Real:
      return "Real";
    case sqlite::ColumnType::Blob:
      return "Blob";
    case sqlite::ColumnType::Null:
      return "Null";
    case sqlite::ColumnType::Text:
      return "Text";
  }
  return "Null";
}

// Reads the rows whose key is not NULL and sums them per key. The names are quoted without
// escaping, so they must be sanitized, and a column that does not exist fails at prepare. The cast
// makes SQLite read text amounts as numbers, with 0.0 for text that does not begin with one.
Result<Totals> load_totals(sqlite::Connection& db, const std::string& table, const std::string& key,
                           const std::string& value) {
  auto statement = ZEPT_TRY(db.prepare("SELECT \"" + key + "\" AS k, CAST(\"" + value +
                                       "\" AS REAL) AS v FROM \"" + table + "\" WHERE \"" + key +
                                       "\" IS NOT NULL"));
  Totals totals;
  while (ZEPT_TRY(statement.step())) {
    const sqlite::Row row = statement.row();
    // Keys are compared as text; one of another type ends the whole reconciliation with an error.
    if (row.type(0) != sqlite::ColumnType::Text) {
      return fail(AppError::storage("Invalid column type " + std::string(type_name(row.type(0))) +
                                    " at index: 0, name: k"));
    }
    std::string k = ZEPT_TRY(row.text(0));
    const auto type = row.type(1);
    // A NULL amount stays NULL through the cast and counts as 0.0, so its row still adds to the
    // records and its key still takes part.
    const double v = type == sqlite::ColumnType::Real || type == sqlite::ColumnType::Integer
                         ? row.real(1).value_or(0.0)
                         : 0.0;
    totals.by_key[std::move(k)] += v;
    totals.sum += v;
    ++totals.records;
  }
  return totals;
}

}  // namespace

std::string AccountingReconcileSheetsTool::description() const {
  return "Perform deterministic financial reconciliation between two SQLite tables (e.g. Bank "
         "Statement vs. Internal Ledger). Matches records by primary key, compares monetary "
         "amounts "
         "within a precision tolerance, and identifies exact discrepancies, missing transactions, "
         "and net deltas.";
}

json::Value AccountingReconcileSheetsTool::parameters() const {
  using schema::property;
  return schema::object(
      {{"table_a", property("string", "Source Table A name (e.g. 'bank_statement')")},
       {"table_b", property("string", "Comparison Table B name (e.g. 'ledger')")},
       {"key_a",
        property("string",
                 "Transaction/Invoice key column name in Table A (e.g. 'transaction_id')")},
       {"key_b",
        property("string", "Transaction/Invoice key column name in Table B (e.g. 'reference_no')")},
       {"value_a", property("string", "Amount/value column name in Table A (e.g. 'amount')")},
       {"value_b", property("string", "Amount/value column name in Table B (e.g. 'amount')")},
       {"tolerance",
        property("number",
                 "Optional numeric tolerance threshold for floating point / currency rounding "
                 "(default: 0.0)")},
       {"db_path",
        property("string",
                 "Optional analytical database path (defaults to 'workings/.analytics.db')")}},
      {"table_a", "table_b", "key_a", "key_b", "value_a", "value_b"});
}

Result<json::Value> AccountingReconcileSheetsTool::execute(json::Value arguments,
                                                           const ToolContext& context) const {
  std::array<std::string, 6> names;
  constexpr std::array<std::string_view, 6> k_arguments = {"table_a", "table_b", "key_a",
                                                           "key_b",   "value_a", "value_b"};
  // The order of k_arguments must match the structured binding below, which names the elements by
  // position.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto given = string_argument(arguments, k_arguments[i]);
    if (!given)
      return fail(AppError::validation(std::string(k_arguments[i]) + " is required"));
    names[i] = sanitize_identifier(*given);
  }
  const auto& [table_a, table_b, key_a, key_b, value_a, value_b] = names;
  double tolerance = 0.0;
  // A tolerance that is absent or not a number leaves exact comparison in force.
  if (arguments.is_object() && arguments.contains("tolerance") &&
      arguments["tolerance"].is_number()) {
    tolerance = arguments["tolerance"].get<double>();
  }
  // The database is opened as it was checked.
  const files::CheckedPathScope checked;
  const auto path = ZEPT_TRY(resolve_analytics_db_path(arguments, name(), context));
  std::error_code error;
  // Checked before opening, because open_analytics_connection creates a missing file and the tool
  // would then fail on absent tables in a new, empty database.
  if (!std::filesystem::exists(path, error)) {
    return fail(AppError::not_found("Analytical database does not exist at " + path.string()));
  }
  auto database = ZEPT_TRY(open_analytics_connection(path));
  sqlite::Connection& db = database.connection();
  const Totals a = ZEPT_TRY(load_totals(db, table_a, key_a, value_a));
  const Totals b = ZEPT_TRY(load_totals(db, table_b, key_b, value_b));

  std::size_t matched = 0;
  std::vector<std::pair<double, json::Value>> discrepancies;
  json::Value only_a = json::Value::array(), only_b = json::Value::array();
  std::size_t only_a_count = 0, only_b_count = 0;
  for (const auto& [key, total_a] : a.by_key) {
    if (const auto found = b.by_key.find(key); found != b.by_key.end()) {
      const double delta = total_a - found->second;
      // With a tolerance of 0.05, totals of 100 and 99.99 match, while 100 and 99.9 are listed
      // with a delta of about 0.1. A NaN delta fails the comparison and is listed too.
      if (std::abs(delta) <= tolerance) {
        ++matched;
      } else {
        // The first member is the sort rank. Non-finite deltas get 0.0, since a NaN would break
        // the ordering that std::stable_sort relies on.
        discrepancies.emplace_back(std::isfinite(delta) ? std::abs(delta) : 0.0,
                                   json::Value{{"key", key},
                                               {"valueA", finite_or_null(total_a)},
                                               {"valueB", finite_or_null(found->second)},
                                               {"delta", finite_or_null(delta)}});
      }
    } else {
      // The count goes up for each unmatched key, also once the sample is full. Which keys fill
      // the sample depends on the iteration order of the unordered map.
      if (only_a_count++ < k_sample_size)
        only_a.push_back({{"key", key}, {"valueA", finite_or_null(total_a)}});
    }
  }
  for (const auto& [key, total_b] : b.by_key) {
    if (a.by_key.contains(key))
      continue;
    if (only_b_count++ < k_sample_size)
      only_b.push_back({{"key", key}, {"valueB", finite_or_null(total_b)}});
  }
  std::stable_sort(discrepancies.begin(), discrepancies.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  json::Value listed = json::Value::array();
  for (auto& entry : discrepancies)
    listed.push_back(std::move(entry.second));

  // A braced list is evaluated left to right, so discrepanciesCount takes the size of listed
  // before the later entry moves it away. The sums cover unmatched keys too, so netDifference can
  // be nonzero with no discrepancies listed.
  return json::Value{{"tableA", table_a},
                     {"tableB", table_b},
                     {"recordsCountA", a.records},
                     {"recordsCountB", b.records},
                     {"uniqueKeysA", a.by_key.size()},
                     {"uniqueKeysB", b.by_key.size()},
                     {"matchedCount", matched},
                     {"discrepanciesCount", listed.size()},
                     {"unmatchedCountA", only_a_count},
                     {"unmatchedCountB", only_b_count},
                     {"totalSumA", finite_or_null(a.sum)},
                     {"totalSumB", finite_or_null(b.sum)},
                     {"netDifference", finite_or_null(a.sum - b.sum)},
                     {"tolerance", finite_or_null(tolerance)},
                     {"discrepancies", std::move(listed)},
                     {"unmatchedSampleA", std::move(only_a)},
                     {"unmatchedSampleB", std::move(only_b)}};
}

}  // namespace zept::tools::accounting
