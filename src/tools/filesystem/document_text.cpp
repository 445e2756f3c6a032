/*
 * Maps a file extension to a document family, and a family to the adapter that extracts its text
 * and the flag that marks it in a result. The adapter is chosen by family alone; a separate look
 * at the first bytes tells whether a file is a document container whatever its name.
 */
#include "tools/filesystem/document_text.hpp"

#include <array>
#include <utility>

#include "base/files.hpp"
#include "documents/adapters/docx.hpp"
#include "documents/adapters/pdf.hpp"
#include "documents/adapters/pptx.hpp"
#include "documents/adapters/xlsx.hpp"

namespace zept::tools::filesystem {

namespace {

// The look-up compares exactly, so neither "XLSX" nor ".xlsx" finds an entry. The size must equal
// the number of entries: a larger one would leave an empty name paired with the first family, Pdf,
// and a file without an extension would match it.
constexpr std::array<std::pair<std::string_view, DocumentFamily>, 15> k_families = {{
    {"pdf", DocumentFamily::Pdf},
    {"xls", DocumentFamily::Spreadsheet},
    {"ods", DocumentFamily::Spreadsheet},
    {"xlsx", DocumentFamily::Spreadsheet},
    {"xlsm", DocumentFamily::Spreadsheet},
    {"xltx", DocumentFamily::Spreadsheet},
    {"xlsb", DocumentFamily::Spreadsheet},
    {"doc", DocumentFamily::Word},
    {"docx", DocumentFamily::Word},
    {"docm", DocumentFamily::Word},
    {"dotx", DocumentFamily::Word},
    {"ppt", DocumentFamily::Presentation},
    {"pptx", DocumentFamily::Presentation},
    {"pptm", DocumentFamily::Presentation},
    {"potx", DocumentFamily::Presentation},
}};

}  // namespace

std::optional<DocumentFamily> document_family(std::string_view extension) {
  for (const auto& [name, family] : k_families) {
    if (name == extension) return family;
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
  }
  return "is_pdf";
}

namespace {

// The adapters' items joined with a blank line; only their contents matter to the reader.
Result<std::string> joined_items(const documents::ContextAdapter& adapter,
                                 const std::filesystem::path& path) {
  auto items = ZEPT_TRY(adapter.extract(path));
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first: "a" and "b" give "a", a blank line, "b".
    // No items give an empty text, which is a success and not an error.
    if (i > 0) text += "\n\n";
    text += items[i].content;
  }
  return text;
}

}  // namespace

bool is_document_container(const std::filesystem::path& path) {
  auto file = files::RegularFile::open(path);
  if (!file) return false;
  // Eight bytes are enough because the longest signature below, that of the OLE compound file, has
  // eight. A shorter file simply fails to match the signatures longer than itself.
  auto start = file->read_up_to(8);
  if (!start) return false;
  // The second ZIP signature is what an archive without entries starts with.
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
      auto extracted = documents::adapters::pdf::extract_pdf_text(path);
      if (!extracted) return fail(AppError::plain(extracted.error()));
      return std::move(extracted->text);
    }
    case DocumentFamily::Spreadsheet:
      return joined_items(documents::adapters::xlsx::XlsxAdapter{}, path);
    case DocumentFamily::Word:
      return joined_items(documents::adapters::docx::DocxAdapter{}, path);
    case DocumentFamily::Presentation:
      return joined_items(documents::adapters::pptx::PptxAdapter{}, path);
  }
  return fail(AppError::plain("unknown document family"));
}

}  // namespace zept::tools::filesystem
