#include "documents/document_text.hpp"

#include "base/files.hpp"
#include "documents/adapters/docx.hpp"
#include "documents/adapters/pdf.hpp"
#include "documents/adapters/pptx.hpp"
#include "documents/adapters/xlsx.hpp"

namespace zept::documents {

std::optional<DocumentFamily> document_family(const std::filesystem::path& path) {
  const auto family = family_for(path);
  if (family == DocumentFamily::Pdf || family == DocumentFamily::Spreadsheet ||
      family == DocumentFamily::Word || family == DocumentFamily::Presentation) {
    return family;
  }
  return std::nullopt;
}

namespace {

// The adapters' items joined with a blank line, and the warnings of their metadata.
Result<DocumentText> joined_items(const ContextAdapter& adapter,
                                  const std::filesystem::path& path) {
  auto items = ZEPT_TRY(adapter.extract(path));
  DocumentText document;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      document.text += "\n\n";
    document.text += items[i].content;
    const json::Value* warnings = json::find_member(items[i].metadata, "warnings");
    if (warnings == nullptr || !warnings->is_array())
      continue;
    for (const auto& warning : *warnings) {
      if (warning.is_string())
        document.warnings.push_back(warning.get<std::string>());
    }
  }
  return document;
}

}  // namespace

std::optional<std::string_view> container_kind(const std::filesystem::path& path) {
  auto file = files::RegularFile::open(path);
  if (!file)
    return std::nullopt;
  auto start = file->read_up_to(8);
  if (!start)
    return std::nullopt;
  struct Signature {
    std::string_view start;
    std::string_view kind;
  };
  for (const Signature& signature : {
           Signature{std::string_view("PK\x03\x04"), "a ZIP archive"},
           Signature{std::string_view("PK\x05\x06"), "a ZIP archive"},
           Signature{std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8),
                     "an OLE compound file"},
           Signature{std::string_view("%PDF"), "a PDF document"},
       }) {
    if (start->starts_with(signature.start))
      return signature.kind;
  }
  return std::nullopt;
}

Result<DocumentText> extract_document_text(DocumentFamily family,
                                           const std::filesystem::path& path) {
  switch (family) {
    case DocumentFamily::Pdf: {
      auto extracted = adapters::pdf::extract_pdf_text(path);
      if (!extracted)
        return fail(AppError::plain(extracted.error()));
      return DocumentText{std::move(extracted->text), {}};
    }
    case DocumentFamily::Spreadsheet:
      return joined_items(adapters::xlsx::XlsxAdapter{}, path);
    case DocumentFamily::Word:
      return joined_items(adapters::docx::DocxAdapter{}, path);
    case DocumentFamily::Presentation:
      return joined_items(adapters::pptx::PptxAdapter{}, path);
    default:
      break;
  }
  return fail(AppError::plain("unknown document family"));
}

}  // namespace zept::documents
