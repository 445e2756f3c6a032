/*
 * Turns a Word document into one context item. The reader kind of the path picks the binary or the
 * zip-based extractor, both fill the same DocxContent, and its text and figures become the item's
 * content and metadata.
 */
#include "documents/adapters/docx.hpp"

#include "base/json.hpp"
#include "documents/adapters/office/docx_text.hpp"
#include "documents/adapters/office/legacy_text.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::context::adapters::docx {

bool DocxAdapter::can_handle(const std::filesystem::path& path) const {
  return family_for(path) == DocumentFamily::Word;
}

Result<ContextItems> DocxAdapter::extract(const std::filesystem::path& path) const {
  const std::string format = lower_text_extension(path).value_or("");
  office::DocxContent content;
  // reader_for decides the route; `format` is only reported in the metadata.
  if (reader_for(path) == DocumentReader::WordBinary) {
    content = ZEPT_TRY(office::extract_doc_text(path));
  } else {
    auto archive = ZEPT_TRY(office::open_zip_file(path, "invalid docx archive: "));
    content = ZEPT_TRY(office::extract_docx_text(archive));
  }
  zept::json::Value metadata{
      {"format", format},
      {"word_count", content.word_count},
      {"paragraph_count", content.paragraph_count},
      {"has_tables", content.has_tables},
      {"confidence", content.confidence},
      {"warnings", content.warnings},
  };
  ContextItems items;
  // The item carries the DOCX type whichever reader ran, so "format" in the metadata is what tells
  // the file kinds apart.
  items.push_back(make_context_item(display_text(path), std::string(k_docx_mime), content.text,
                                    "docx", std::move(metadata)));
  return items;
}

}  // namespace zept::context::adapters::docx
