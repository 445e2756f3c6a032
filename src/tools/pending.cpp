#include "tools/pending.hpp"

#include <string>
#include <utility>

#include "tools/schema.hpp"

namespace zept::tools::pending {

namespace {

using schema::object;
using schema::property;
using schema::property_with;

class PendingTool : public Tool {
 public:
  PendingTool(std::string name, std::string description, json::Value parameters)
      : m_name(std::move(name)),
        m_description(std::move(description)),
        m_parameters(std::move(parameters)) {}

  std::string name() const override { return m_name; }
  std::string description() const override { return m_description; }
  json::Value parameters() const override { return m_parameters; }
  Result<json::Value> execute(json::Value, const ToolContext&) const override {
    return fail(AppError::plain("not available yet: " + m_name));
  }

 private:
  std::string m_name;
  std::string m_description;
  json::Value m_parameters;
};

ToolPtr make(std::string name, std::string description, json::Value parameters) {
  return std::make_shared<PendingTool>(std::move(name), std::move(description),
                                       std::move(parameters));
}

constexpr std::string_view k_db_path =
    "Optional analytical database path (defaults to 'workings/.analytics.db')";

}  // namespace

ToolPtr excel_read() {
  return make(
      "excel_read",
      "Read and inspect Excel spreadsheets (.xlsx, .xlsm, .xltx). Converts worksheet tables into "
      "clean Markdown tables with exact cell values, column headers, and sheet names. Supports "
      "reading all sheets or a specific sheet by name (e.g. '2024') or index.",
      object({{"path", property("string", "Path to the Excel spreadsheet (.xlsx, .xlsm)")},
              {"sheet", property("string",
                                 "Optional specific sheet name (e.g. '2024', 'Sheet1') or 1-based "
                                 "index")},
              {"max_rows",
               property("integer", "Optional maximum number of data rows to return per sheet")}},
             {"path"}));
}

ToolPtr accounting_load_file() {
  return make(
      "accounting_load_file",
      "Load a tabular financial data file (.xlsx, .xls, .csv, .tsv) into an analytical SQLite "
      "database at workings/.analytics.db. Inactive in draft mode. Automatically infers column "
      "types (INTEGER, REAL, TEXT) and creates an indexed SQL table.",
      object({{"file_path", property("string",
                                     "Path to the data file in input/ or workings/ (e.g. "
                                     "'input/bank_statement.xlsx')")},
              {"table_name", property("string", "Optional custom table name (defaults to file name)")},
              {"sheet", property("string",
                                 "Optional specific sheet name for Excel workbooks (defaults to "
                                 "first sheet)")},
              {"db_path", property("string", k_db_path)}},
             {"file_path"}));
}

ToolPtr accounting_sql_query() {
  return make(
      "accounting_sql_query",
      "Execute a deterministic read-only SQL query (SELECT, WITH, SUM, AVG, GROUP BY) against the "
      "analytical SQLite database. NEVER estimate numbers when you can query exact sums. Strictly "
      "rejects mutating queries.",
      object({{"query", property("string",
                                 "SQL query (e.g. 'SELECT category, SUM(amount) AS total FROM "
                                 "transactions GROUP BY category ORDER BY total DESC')")},
              {"db_path", property("string", k_db_path)}},
             {"query"}));
}

ToolPtr accounting_reconcile_sheets() {
  return make(
      "accounting_reconcile_sheets",
      "Perform deterministic financial reconciliation between two SQLite tables (e.g. Bank "
      "Statement vs. Internal Ledger). Matches records by primary key, compares monetary amounts "
      "within a precision tolerance, and identifies exact discrepancies, missing transactions, "
      "and net deltas.",
      object({{"table_a", property("string", "Source Table A name (e.g. 'bank_statement')")},
              {"table_b", property("string", "Comparison Table B name (e.g. 'ledger')")},
              {"key_a", property("string",
                                 "Transaction/Invoice key column name in Table A (e.g. "
                                 "'transaction_id')")},
              {"key_b", property("string",
                                 "Transaction/Invoice key column name in Table B (e.g. "
                                 "'reference_no')")},
              {"value_a",
               property("string", "Amount/value column name in Table A (e.g. 'amount')")},
              {"value_b",
               property("string", "Amount/value column name in Table B (e.g. 'amount')")},
              {"tolerance", property("number",
                                     "Optional numeric tolerance threshold for floating point / "
                                     "currency rounding (default: 0.0)")},
              {"db_path", property("string", k_db_path)}},
             {"table_a", "table_b", "key_a", "key_b", "value_a", "value_b"}));
}

}  // namespace zept::tools::pending
