/*
 * Runs one query against the analytics SQLite database and returns its rows as JSON. A query
 * passes two gates in a fixed order: a check of its text before any path is looked at, then, once
 * prepared, the engine's own verdict on the statement. Between the two, the database path is
 * resolved and must already exist. Rows are stepped only after both gates, and each refusal on the
 * way returns early as an error.
 */
#include <array>
#include <chrono>
#include <filesystem>

#include "base/files.hpp"
#include "base/text.hpp"
#include "tools/accounting/analytics_db.hpp"
#include "tools/accounting/tools.hpp"
#include "tools/schema.hpp"

namespace zept::tools::accounting {

namespace {

constexpr std::string_view k_read_only_only =
    "Only read-only queries (SELECT, WITH, EXPLAIN) are permitted";

AppError safety_violation(std::string_view message) {
  return AppError::permission_denied("SQL safety violation: " + std::string(message));
}

}  // namespace

std::optional<std::string> validate_read_only_query(std::string_view query) {
  const std::string_view trimmed = text::trim_unicode(query);
  if (trimmed.empty())
    return "Query cannot be empty";
  // A semicolon alone is no reason to refuse: only pieces holding more than white space count.
  // "SELECT 1;" leaves one such piece and goes on, "SELECT 1; SELECT 2" leaves two and is refused.
  if (trimmed.find(';') != std::string_view::npos) {
    std::size_t pieces = 0;
    for (const std::string_view piece : text::split(trimmed, ';')) {
      if (!text::trim_unicode(piece).empty())
        ++pieces;
    }
    if (pieces > 1)
      return "Multi-statement SQL queries are not permitted for security";
  }
  // The upper-cased copy serves the comparisons below; execute prepares the query as the caller
  // wrote it, so string literals keep their case.
  const std::string upper = text::to_upper_unicode(trimmed);
  constexpr std::array<std::string_view, 4> k_prefixes = {"SELECT", "WITH", "EXPLAIN",
                                                          "PRAGMA TABLE_INFO"};
  if (std::none_of(k_prefixes.begin(), k_prefixes.end(),
                   [&](std::string_view prefix) { return upper.starts_with(prefix); })) {
    return std::string(k_read_only_only);
  }
  // The prefix test is not enough, since SQLite lets WITH introduce a DELETE, INSERT or UPDATE.
  // The words are looked for anywhere in the text, and their trailing space matters: "UPDATED_AT"
  // does not contain "UPDATE ", and the function call "REPLACE(" does not contain "REPLACE ".
  constexpr std::array<std::string_view, 12> k_forbidden = {
      "DROP ",   "DELETE ", "UPDATE ",  "INSERT ",   "ALTER ",  "ATTACH ",
      "DETACH ", "CREATE ", "REPLACE ", "TRUNCATE ", "VACUUM ", "EXEC "};
  for (const std::string_view word : k_forbidden) {
    if (upper.find(word) != std::string::npos) {
      return "Mutating command '" + std::string(word) + "' is strictly forbidden";
    }
  }
  return std::nullopt;
}

std::string AccountingSqlQueryTool::description() const {
  return "Execute a deterministic read-only SQL query (SELECT, WITH, SUM, AVG, GROUP BY) against "
         "the "
         "analytical SQLite database. NEVER estimate numbers when you can query exact sums. "
         "Strictly "
         "rejects mutating queries.";
}

json::Value AccountingSqlQueryTool::parameters() const {
  using schema::property;
  return schema::object(
      {{"query",
        property(
            "string",
            "SQL query (e.g. 'SELECT category, SUM(amount) AS total FROM transactions GROUP BY "
            "category ORDER BY total DESC')")},
       {"db_path",
        property("string",
                 "Optional analytical database path (defaults to 'workings/.analytics.db')")}},
      {"query"});
}

Result<json::Value> AccountingSqlQueryTool::execute(json::Value arguments,
                                                    const ToolContext& context) const {
  const auto query = string_argument(arguments, "query");
  if (!query)
    return fail(AppError::validation("query is required"));
  if (const auto refusal = validate_read_only_query(*query))
    return fail(safety_violation(*refusal));
  // The database is opened as it was checked.
  const files::CheckedPathScope checked;
  const auto path = ZEPT_TRY(resolve_analytics_db_path(arguments, name(), context));
  // With an error code passed, exists returns false on a failed look-up instead of throwing, so
  // that case is reported as not found too.
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return fail(AppError::not_found("Analytical database does not exist at " + path.string() +
                                    ". Load data files first using accounting_load_file."));
  }

  // The clock starts before the database is opened, so executionTimeMs covers opening, preparing,
  // stepping and the conversion to JSON.
  const auto started = std::chrono::steady_clock::now();
  auto database = ZEPT_TRY(open_analytics_connection(path));
  sqlite::Connection& db = database.connection();
  auto statement = ZEPT_TRY(db.prepare(*query));
  if (!statement.is_read_only())
    return fail(safety_violation(k_read_only_only));
  // The column names are taken from the prepared statement before the first step, so a query that
  // yields no rows still reports its columns. A repeated name stays repeated in this list.
  const sqlite::Row shape = statement.row();
  json::Value columns = json::Value::array();
  for (int i = 0; i < shape.column_count(); ++i)
    columns.push_back(std::string(shape.name(i)));
  // Nothing is ever bound to the statement, so a query with one placeholder, as in "WHERE id = ?",
  // is refused here with "Got 0, needed 1".
  if (const int needed = statement.parameter_count(); needed > 0) {
    return fail(AppError::storage("Wrong number of parameters passed to query. Got 0, needed " +
                                  std::to_string(needed)));
  }
  json::Value rows = json::Value::array();
  while (ZEPT_TRY(statement.step())) {
    const sqlite::Row row = statement.row();
    json::Value object = json::Value::object();
    // A later column of the same name replaces the earlier value.
    for (int i = 0; i < row.column_count(); ++i)
      object[std::string(row.name(i))] = analytics_value_to_json(row, i);
    rows.push_back(std::move(object));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // Counted before the rows are moved into the answer.
  const std::size_t count = rows.size();
  return json::Value{{"query", *query},
                     {"rowCount", count},
                     {"columns", std::move(columns)},
                     {"rows", std::move(rows)},
                     {"executionTimeMs", elapsed.count()}};
}

}  // namespace zept::tools::accounting
