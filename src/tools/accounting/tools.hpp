#pragma once

// The spreadsheet analytics tools: a tabular file loaded into a table of the analytics
// database, read-only SQL over it, and the reconciliation of two of its tables.

#include <optional>
#include <string>
#include <string_view>

#include "tools/registry.hpp"

namespace zept::tools::accounting {

class AccountingLoadFileTool : public Tool {
 public:
  std::string name() const override { return "accounting_load_file"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

class AccountingSqlQueryTool : public Tool {
 public:
  std::string name() const override { return "accounting_sql_query"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

class AccountingReconcileSheetsTool : public Tool {
 public:
  std::string name() const override { return "accounting_reconcile_sheets"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

// The textual guard run before a query reaches the engine: none when it passes, else the
// message. It is deliberately textual; the engine's own read-only test follows it.
std::optional<std::string> validate_read_only_query(std::string_view query);

}  // namespace zept::tools::accounting
