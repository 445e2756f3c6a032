#pragma once

#include "context/adapter.hpp"

namespace zept::context::adapters::xlsx {

// Holds its place in the adapter order; until its reader exists it takes no path, and a direct
// call of extract reports that spreadsheets cannot be read yet.
class XlsxAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

}  // namespace zept::context::adapters::xlsx
