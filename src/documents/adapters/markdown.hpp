#pragma once

#include "documents/adapter.hpp"

namespace zept::context::adapters::markdown {

// Markdown files, given to the model as they are written.
class MarkdownAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

}  // namespace zept::context::adapters::markdown
