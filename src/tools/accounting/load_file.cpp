/*
 * Loads one delimited file or worksheet into a SQLite table and answers with its columns, row
 * count and first rows. The source is read whole into a Table, headers become column names, and a
 * type is inferred per column from the leading rows. Only after that is the database opened, so a
 * source that cannot be read leaves it untouched. The table is then replaced within one
 * transaction, and the preview is read back from it. One CheckedPathScope spans the resolving and
 * opening of both paths.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/adapters/office/workbook_file.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"
#include "policy/path_arguments.hpp"
#include "tools/accounting/analytics_db.hpp"
#include "tools/accounting/columns.hpp"
#include "tools/accounting/tools.hpp"
#include "tools/checked_paths.hpp"
#include "tools/schema.hpp"

namespace zept::tools::accounting {

namespace {

namespace fs = std::filesystem;
using documents::office::SheetRow;

// Types are inferred from these leading rows alone; a later cell that does not fit its column's
// type is stored as text by bind_cell.
constexpr std::size_t k_type_sample_rows = 100;
constexpr std::size_t k_preview_rows = 3;

struct Table {
  SheetRow header;
  std::vector<SheetRow> rows;
};

Result<Table> read_delimited(const fs::path& path, const std::string& kind) {
  std::string text = ZEPT_TRY(files::read_regular_file(path));
  if (!text::is_valid_utf8(text))
    return fail(AppError::plain("stream did not contain valid UTF-8"));
  std::string_view body = text;
  // Byte order marks are cut off before the delimiter is detected, so they do not end up in the
  // first header cell.
  while (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);
  const char delimiter = kind == "csv" ? documents::adapters::detect_csv_delimiter(body) : '\t';
  auto rows = documents::adapters::parse_csv(body, delimiter, std::nullopt);
  if (rows.empty())
    return fail(AppError::validation("CSV file " + path.string() + " is empty"));
  Table table;
  // The first row is taken as the header, so a file of one row gives a table with no rows.
  table.header = std::move(rows.front());
  table.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
  return table;
}

Result<Table> read_workbook(const fs::path& path, const std::optional<std::string>& sheet_name) {
  auto workbook =
      ZEPT_TRY(documents::office::read_workbook_file(path, std::nullopt, "invalid xlsx archive: "));
  auto& sheets = workbook.sheets;
  auto chosen = sheets.begin();
  // A given name is matched without regard to ASCII case; without one the first sheet is used. The
  // iterator is dereferenced below, hence the refusal of an empty workbook in the second case.
  if (sheet_name) {
    const std::string wanted = text::to_lower_ascii(*sheet_name);
    chosen = std::find_if(sheets.begin(), sheets.end(), [&](const auto& sheet) {
      return text::to_lower_ascii(sheet.name) == wanted;
    });
    if (chosen == sheets.end()) {
      return fail(AppError::not_found("Worksheet '" + *sheet_name + "' not found in workbook"));
    }
  } else if (sheets.empty()) {
    return fail(AppError::validation("Workbook has no worksheets"));
  }
  return Table{std::move(chosen->headers), std::move(chosen->rows)};
}

// Gives the DROP and the CREATE as one text. Names are put between quotes without escaping, so
// they must come from sanitize_identifier, and the list must not be empty, as SQLite refuses a
// table with no columns.
std::string create_statement(const std::string& table, const std::vector<std::string>& names,
                             const std::vector<std::string>& types) {
  std::vector<std::string> lines{"DROP TABLE IF EXISTS \"" + table + "\";",
                                 "CREATE TABLE \"" + table + "\" ("};
  for (std::size_t i = 0; i < names.size(); ++i) {
    lines.push_back("  \"" + names[i] + "\" " + types[i] + (i + 1 < names.size() ? "," : ""));
  }
  lines.emplace_back(");");
  return text::join(lines, "\n");
}

// A missing or blank cell is stored as NULL, a number the column's type can read as a number, and
// the rest as trimmed text. In a REAL column "1,234.50" is bound as 1234.5 while "n/a" stays text,
// so one odd cell does not stop the load.
Result<void> bind_cell(sqlite::Statement& insert, int index, const SheetRow& row,
                       std::size_t column, const std::string& type) {
  if (column >= row.size())
    return insert.bind(index, std::nullopt);
  const std::string_view cell = text::trim_unicode(row[column]);
  if (cell.empty())
    return insert.bind(index, std::nullopt);
  if (type == "INTEGER") {
    if (const auto value = read_integer_text(cell))
      return insert.bind(index, *value);
  } else if (type == "REAL") {
    if (const auto value = read_decimal_text(cell))
      return insert.bind(index, *value);
  }
  return insert.bind(index, cell);
}

// Creates the table and fills it in one transaction, so that a failure anywhere leaves the
// database as it was, the earlier table of that name included.
Result<std::size_t> load_rows(sqlite::Connection& db, const std::string& table,
                              const std::vector<std::string>& names,
                              const std::vector<std::string>& types,
                              const std::vector<SheetRow>& rows) {
  ZEPT_TRY(db.execute("BEGIN DEFERRED"));
  // The steps run inside a lambda so that an early return from ZEPT_TRY arrives below, where the
  // transaction is rolled back, instead of leaving load_rows with it open. COMMIT is inside too,
  // so a failed commit is handled likewise.
  auto body = [&]() -> Result<std::size_t> {
    ZEPT_TRY(db.execute(create_statement(table, names, types)));
    std::vector<std::string> marks(names.size(), "?");
    auto insert = ZEPT_TRY(
        db.prepare("INSERT INTO \"" + table + "\" VALUES (" + text::join(marks, ", ") + ")"));
    for (const auto& row : rows) {
      for (std::size_t column = 0; column < names.size(); ++column) {
        // SQLite numbers parameters from 1, while columns count from 0 here.
        ZEPT_TRY(bind_cell(insert, static_cast<int>(column + 1), row, column, types[column]));
      }
      ZEPT_TRY(insert.run());
      // A statement that has been stepped must be reset before SQLite accepts new bindings for the
      // next row.
      insert.reset();
    }
    ZEPT_TRY(db.execute("COMMIT"));
    return rows.size();
  };
  auto loaded = body();
  // The load's own failure is the one answered; the rollback is tidying.
  if (!loaded && db.in_transaction())
    (void)db.execute("ROLLBACK");
  return loaded;
}

}  // namespace

std::string AccountingLoadFileTool::description() const {
  return "Load a tabular financial data file (.xlsx, .xls, .csv, .tsv) into an analytical SQLite "
         "database at workings/.analytics.db. Inactive in draft mode. Automatically infers column "
         "types (INTEGER, REAL, TEXT) and creates an indexed SQL table.";
}

json::Value AccountingLoadFileTool::parameters() const {
  using schema::property;
  return schema::object(
      {{"file_path",
        property(
            "string",
            "Path to the data file in input/ or workings/ (e.g. 'input/bank_statement.xlsx')")},
       {"table_name", property("string", "Optional custom table name (defaults to file name)")},
       {"sheet",
        property("string",
                 "Optional specific sheet name for Excel workbooks (defaults to first sheet)")},
       {"db_path",
        property("string",
                 "Optional analytical database path (defaults to 'workings/.analytics.db')")}},
      {"file_path"});
}

Result<json::Value> AccountingLoadFileTool::execute(json::Value arguments,
                                                    const ToolContext& context) const {
  const auto file_text = policy::path_argument_text(arguments, name(), "file_path");
  if (!file_text)
    return fail(AppError::validation("file_path is required"));
  const auto table_name = string_argument(arguments, "table_name");
  const auto sheet = string_argument(arguments, "sheet");

  // The data file is read, and the database opened, as they were checked.
  const files::CheckedPathScope checked;
  auto path = resolve_checked_path(context, name(), *file_text);
  if (!path)
    return fail(path.error().to_app_error());
  std::error_code error;
  // A status that cannot be read, for instance for lack of permission, is answered as not found as
  // well.
  if (fs::status(*path, error).type() == fs::file_type::not_found || error) {
    return fail(AppError::not_found("File not found: " + path->string()));
  }
  const std::string kind = documents::adapters::lower_text_extension(*path).value_or("");
  std::string stem = path->stem().string();
  if (stem.empty() || !text::is_valid_utf8(stem))
    stem = "dataset";
  // A given table name is sanitized too, so "Bank Statement" is stored and reported as
  // "bank_statement".
  const std::string table = sanitize_identifier(table_name.value_or(stem));

  Table data;
  const auto family = documents::family_for(*path);
  if (family == documents::DocumentFamily::Delimited) {
    data = ZEPT_TRY(read_delimited(*path, kind));
  } else if (family == documents::DocumentFamily::Spreadsheet) {
    data = ZEPT_TRY(read_workbook(*path, sheet));
  } else {
    return fail(AppError::validation("Unsupported file format '" + kind +
                                     "'. Expected .xlsx, .xls, .csv, .tsv"));
  }
  if (data.header.empty())
    return fail(AppError::validation("Table contains no column headers"));

  std::vector<std::string> names;
  for (const auto& cell : data.header)
    names.push_back(sanitize_identifier(cell));
  // Made unique after sanitizing, because different headers can meet in one name: "Amount" and
  // "amount " become "amount" and "amount_1".
  names = unique_column_names(names);
  std::vector<std::string> types;
  for (std::size_t column = 0; column < names.size(); ++column) {
    std::vector<std::string_view> sample;
    for (std::size_t r = 0; r < data.rows.size() && r < k_type_sample_rows; ++r) {
      // Rows may be shorter than the header; the cells they lack have no say in the type. The
      // views point into data.rows, which must stay unchanged while the sample is in use.
      if (column < data.rows[r].size())
        sample.push_back(data.rows[r][column]);
    }
    types.push_back(infer_column_type(sample));
  }

  const fs::path db_path = ZEPT_TRY(resolve_analytics_db_path(arguments, name(), context));
  auto database = ZEPT_TRY(open_analytics_connection(db_path));
  sqlite::Connection& db = database.connection();
  const std::size_t loaded = ZEPT_TRY(load_rows(db, table, names, types, data.rows));

  json::Value preview = json::Value::array();
  // Read back from the table, so the preview shows values as they were stored, such as 1234.5 for
  // "1,234.50" in a REAL column.
  auto select = ZEPT_TRY(
      db.prepare("SELECT * FROM \"" + table + "\" LIMIT " + std::to_string(k_preview_rows)));
  while (ZEPT_TRY(select.step())) {
    const sqlite::Row row = select.row();
    json::Value object = json::Value::object();
    for (int i = 0; i < row.column_count(); ++i)
      object[std::string(row.name(i))] = analytics_value_to_json(row, i);
    preview.push_back(std::move(object));
  }
  return json::Value{{"tableName", table},
                     {"dbPath", text::repair_utf8(db_path.string())},
                     {"rowsLoaded", loaded},
                     {"columns", columns_json(names, types)},
                     {"preview", std::move(preview)}};
}

}  // namespace zept::tools::accounting
