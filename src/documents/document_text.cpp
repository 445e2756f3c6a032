#include "documents/document_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/adapters/docx.hpp"
#include "documents/adapters/office/zip_archive.hpp"
#include "documents/adapters/pdf.hpp"
#include "documents/adapters/pdf_document.hpp"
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

// Where the readers look for what makes a file a container: a PDF reader finds the header in
// the first kilobyte, and a ZIP reader the end of the central directory in the last 64 KiB and
// 22 bytes (its comment at most 65,535 bytes), wherever the archive starts in the file.
constexpr std::size_t k_pdf_header_window = 1024;
constexpr std::size_t k_zip_end_window = 65535 + 22;

// What kind of document container the readers take the file for, whatever its name: "a ZIP
// archive", "an OLE compound file" or "a PDF document". A reader's failure on such a file is a
// verdict on a real document, not a sign that the name is wrong, and its bytes are no text. A
// file that only looks like one at its start (a note that begins "%PDF" or "PK") is none, and so
// is one whose start cannot be read. The whole file is read only when its start or end bears the
// container's mark, and only up to a size.
std::optional<std::string_view> container_kind(const std::filesystem::path& path) {
  auto file = files::RegularFile::open(path);
  if (!file)
    return std::nullopt;
  auto start = file->read_up_to(k_pdf_header_window);
  if (!start)
    return std::nullopt;
  // A compound file's header is its first sector, at the start of the file and nowhere else.
  if (start->starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
    return "an OLE compound file";
  const auto size = static_cast<std::uint64_t>(file->status().st_size);
  const std::uint64_t tail_at = size > k_zip_end_window ? size - k_zip_end_window : 0;
  auto tail = file->read_at(tail_at, static_cast<std::size_t>(size - tail_at));
  const bool zip_end = tail && tail->find("PK\x05\x06") != std::string::npos;
  const bool pdf_header = start->find("%PDF-") != std::string::npos;
  if (!zip_end && !pdf_header)
    return std::nullopt;
  // Past the size of an entry the readers inflate, the mark alone decides: the probe would
  // otherwise hold the whole of a file that the plain read takes only the start of.
  if (size > office::k_entry_byte_limit)
    return zip_end ? "a ZIP archive" : "a PDF document";
  auto bytes = file->read_at(0, static_cast<std::size_t>(size));
  if (!bytes)
    return std::nullopt;
  // An archive of no entries is its end record alone, which the reader has nothing to take from.
  if (zip_end && (start->starts_with("PK\x05\x06") || office::ZipArchive::open(*bytes)))
    return "a ZIP archive";
  if (pdf_header &&
      adapters::pdf::PdfDocument::is_document(std::vector<char>(bytes->begin(), bytes->end())))
    return "a PDF document";
  return std::nullopt;
}

Result<DocumentText> extract_document_text(DocumentFamily family,
                                           const std::filesystem::path& path) {
  switch (family) {
    case DocumentFamily::Pdf: {
      auto extracted = ZEPT_TRY(adapters::pdf::extract_pdf_text(path));
      return DocumentText{std::move(extracted.text), {}};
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
