#pragma once

#include <cstddef>

#include "documents/adapter.hpp"

namespace zept::context::adapters::csv {

// Rows given to the model, the header row included.
inline constexpr std::size_t k_row_limit = 2000;

// Comma, semicolon and tab separated files, given to the model as a Markdown table.
class CsvAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

}  // namespace zept::context::adapters::csv
