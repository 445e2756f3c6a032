#include "documents/document_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/adapters/docx.hpp"
#include "documents/adapters/pdf.hpp"
#include "documents/adapters/pptx.hpp"
#include "documents/adapters/xlsx.hpp"

namespace zept::documents {

namespace {

// The family of the file when it is read as a document (a PDF, spreadsheet, Word or
// presentation file, by the table of readers); none for any other file.
std::optional<DocumentFamily> document_family(const std::filesystem::path& path) {
  const auto family = family_for(path);
  if (family == DocumentFamily::Pdf || family == DocumentFamily::Spreadsheet ||
      family == DocumentFamily::Word || family == DocumentFamily::Presentation) {
    return family;
  }
  return std::nullopt;
}

// A document's text and the warnings of its reader.
struct DocumentText {
  std::string text;
  std::vector<std::string> warnings;
};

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

// What kind of document container the file starts as, whatever its name: "a ZIP archive", "an
// OLE compound file" or "a PDF document". A reader's failure on such a file is a verdict on a real
// document, not a sign that the name is wrong. None for anything else, and when the start cannot
// be read.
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

// The first `limit` bytes of the file and whether it holds more. Only limit + 1 bytes are read,
// whatever the file's size, and only from a regular file: a FIFO or a device is refused at once.
Result<std::pair<std::string, bool>> read_start(const std::filesystem::path& path,
                                                std::uint64_t limit) {
  auto opened = files::RegularFile::open(path);
  if (!opened) {
    // A folder keeps the system's own word for it, as the plain read of one always said.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
      return fail(AppError::from_errno(EISDIR));
    return fail(opened.error());
  }
  auto& file = *opened;
  std::string bytes = ZEPT_TRY(file.read_up_to(static_cast<std::size_t>(limit)));
  char next = 0;
  const bool more = bytes.size() == limit && ZEPT_TRY(file.read_some(&next, 1)) == 1;
  return std::pair{std::move(bytes), more};
}

}  // namespace

Result<FileText> read_file_text(const std::filesystem::path& path, std::uint64_t limit) {
  if (auto family = document_family(path)) {
    auto document = extract_document_text(*family, path);
    if (document) {
      const std::string& whole = document->text;
      const bool truncated = whole.size() > limit;
      return FileText{
          .content = std::string(truncated ? text::cut_at_char_boundary(whole, limit) : whole),
          .truncated = truncated,
          .family = family,
          .warnings = std::move(document->warnings),
      };
    }
    // A file that only bears a document's name is read as plain text, like any other file. One
    // that is a document by its content and that its reader refused (too large when inflated,
    // damaged) gives the reader's verdict: its bytes are no text.
    if (container_kind(path))
      return fail(document.error());
  } else if (const auto kind = container_kind(path)) {
    // No reader takes it by its name (an archive, a document named otherwise): its bytes are no
    // text either.
    return fail(AppError::plain(
        fmt::format("cannot read {} as text: {}", *kind, text::repair_utf8(path.string()))));
  }

  auto [bytes, truncated] = ZEPT_TRY(read_start(path, limit));
  // A character cut by the limit is dropped whole when text precedes it; every other invalid
  // sequence shows as U+FFFD.
  std::string_view taken = bytes;
  if (truncated) {
    const std::string_view whole = text::without_incomplete_tail(taken);
    if (!whole.empty())
      taken = whole;
  }
  return FileText{.content = text::repair_utf8(taken),
                  .truncated = truncated,
                  .family = std::nullopt,
                  .warnings = {}};
}

}  // namespace zept::documents
