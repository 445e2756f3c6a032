#pragma once

#include <cstddef>

#include "documents/adapter.hpp"

namespace zept::context::adapters::folder {

inline constexpr std::size_t k_entry_limit = 200;

// A folder becomes a listing of its direct entries, not their contents.
class FolderAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

}  // namespace zept::context::adapters::folder
