#pragma once

#include "documents/adapter.hpp"

namespace zept::context::adapters::text {

// The catch-all for source code, logs, configuration and files without an extension.
class TextAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

}  // namespace zept::context::adapters::text
