#include "tools/filesystem/document_text.hpp"

#include <array>
#include <utility>

namespace zept::tools::filesystem {

namespace {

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

Result<std::string> extract_document_text(DocumentFamily, const std::filesystem::path&) {
  return fail(AppError::plain("not available yet: document extraction"));
}

}  // namespace zept::tools::filesystem
