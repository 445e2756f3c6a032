#pragma once

#include "documents/adapter.hpp"
#include "documents/adapters/office/pptx_text.hpp"

namespace zept::documents::adapters::pptx {

inline constexpr std::string_view k_pptx_mime =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Presentations, one "## Slide" section per slide: the packaged formats through the PPTX reader,
// legacy .ppt files through the compound-file reader (office::extract_ppt_text).
class PptxAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

// The Markdown text of a presentation; "(empty presentation)" when it has no slides.
std::string render_presentation(const office::PresentationContent& content);

}  // namespace zept::documents::adapters::pptx
