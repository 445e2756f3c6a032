#include "tools/filesystem/document_text.hpp"

#include "base/files.hpp"
#include "documents/adapters/docx.hpp"
#include "documents/adapters/pdf.hpp"
#include "documents/adapters/pptx.hpp"
#include "documents/adapters/xlsx.hpp"

namespace zept::tools::filesystem {

std::optional<DocumentFamily> document_family(const std::filesystem::path& path) {
  const auto family = context::family_for(path);
  if (family == DocumentFamily::Pdf || family == DocumentFamily::Spreadsheet ||
      family == DocumentFamily::Word || family == DocumentFamily::Presentation) {
    return family;
  }
  return std::nullopt;
}

std::string_view family_flag(DocumentFamily family) {
  switch (family) {
    case DocumentFamily::Pdf:
      return "is_pdf";
    case DocumentFamily::Spreadsheet:
      return "is_spreadsheet";
    case DocumentFamily::Word:
      return "is_doc";
    case DocumentFamily::Presentation:
      return "is_presentation";
    default:
      break;
  }
  return "is_pdf";
}

namespace {

// The adapters' items joined with a blank line; only their contents matter to the reader.
Result<std::string> joined_items(const context::ContextAdapter& adapter,
                                 const std::filesystem::path& path) {
  auto items = ZEPT_TRY(adapter.extract(path));
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += items[i].content;
  }
  return text;
}

}  // namespace

bool is_document_container(const std::filesystem::path& path) {
  auto file = files::RegularFile::open(path);
  if (!file) return false;
  auto start = file->read_up_to(8);
  if (!start) return false;
  for (std::string_view signature :
       {std::string_view("PK\x03\x04"), std::string_view("PK\x05\x06"),
        std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), std::string_view("%PDF")}) {
    if (start->starts_with(signature)) return true;
  }
  return false;
}

Result<std::string> extract_document_text(DocumentFamily family, const std::filesystem::path& path) {
  switch (family) {
    case DocumentFamily::Pdf: {
      auto extracted = context::adapters::pdf::extract_pdf_text(path);
      if (!extracted) return fail(AppError::plain(extracted.error()));
      return std::move(extracted->text);
    }
    case DocumentFamily::Spreadsheet:
      return joined_items(context::adapters::xlsx::XlsxAdapter{}, path);
    case DocumentFamily::Word:
      return joined_items(context::adapters::docx::DocxAdapter{}, path);
    case DocumentFamily::Presentation:
      return joined_items(context::adapters::pptx::PptxAdapter{}, path);
    default:
      break;
  }
  return fail(AppError::plain("unknown document family"));
}

}  // namespace zept::tools::filesystem
