/*
 * Turns a presentation file into one context item holding Markdown. The path picks one of two
 * readers, both of which fill the same PresentationContent, so rendering and metadata do not
 * depend on the format. A reader's failure goes back to the caller and no item is made.
 */
#include "documents/adapters/pptx.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "documents/adapters/office/legacy_text.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::context::adapters::pptx {

bool PptxAdapter::can_handle(const std::filesystem::path& path) const {
  return family_for(path) == DocumentFamily::Presentation;
}

std::string render_presentation(const office::PresentationContent& content) {
  std::string out;
  for (const auto& slide : content.slides) {
    out += "## Slide " + std::to_string(slide.slide_number) + ": " +
           slide.title.value_or("Untitled Slide") + "\n\n";
    for (const auto& bullet : slide.bullet_points) out += bullet + "\n\n";
    for (const auto& table : slide.tables) out += render_markdown_table(table) + "\n\n";
    if (slide.notes) out += "> **Speaker Notes:** " + *slide.notes + "\n\n";
    out += "---\n\n";
  }
  // Each slide writes at least a heading and a rule, so the text is empty only without slides.
  // Trimming drops the blank lines after the last rule.
  const std::string_view trimmed = zept::text::trim_unicode(out);
  return trimmed.empty() ? std::string("(empty presentation)") : std::string(trimmed);
}

Result<ContextItems> PptxAdapter::extract(const std::filesystem::path& path) const {
  const std::string format = lower_text_extension(path).value_or("");
  office::PresentationContent content;
  if (reader_for(path) == DocumentReader::PresentationBinary) {
    content = ZEPT_TRY(office::extract_ppt_text(path));
  } else {
    auto archive = ZEPT_TRY(office::open_zip_file(path, "invalid pptx archive: "));
    content = office::extract_pptx_text(archive);
  }
  zept::json::Value metadata{
      {"format", format},
      {"total_slides", content.total_slides},
      {"confidence", content.confidence},
      {"warnings", content.warnings},
  };
  ContextItems items;
  // Both readers' items carry the same MIME type; the "format" entry keeps the file's own
  // extension in lower case, or "" if it has none.
  items.push_back(make_context_item(display_text(path), std::string(k_pptx_mime),
                                    render_presentation(content), "pptx", std::move(metadata)));
  return items;
}

}  // namespace zept::context::adapters::pptx
