#pragma once

#include "documents/adapter.hpp"

namespace zept::context::adapters::docx {

inline constexpr std::string_view k_docx_mime =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Word documents: the packaged formats through the DOCX reader. Legacy .doc files are not read
// yet.
class DocxAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

}  // namespace zept::context::adapters::docx
