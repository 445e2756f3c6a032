#pragma once

#include "documents/adapter.hpp"
#include "documents/adapters/office/pptx_text.hpp"

namespace zept::context::adapters::pptx {

inline constexpr std::string_view k_pptx_mime =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Presentations: the packaged formats through the PPTX reader, one "## Slide" section per slide.
// Legacy .ppt files are not read yet.
class PptxAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

// The Markdown text of a presentation; "(empty presentation)" when it has no slides.
std::string render_presentation(const office::PresentationContent& content);

}  // namespace zept::context::adapters::pptx
