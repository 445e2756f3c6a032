#pragma once

// PDF files as text for the model: the pages' texts in order with simple tables recognised, and
// the adapter that turns a PDF into one context item. The file tool and the PDF tool call the two
// extraction functions directly.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/adapter.hpp"
#include "documents/adapters/pdf_document.hpp"

namespace zept::documents::adapters::pdf {

inline constexpr std::string_view k_empty_document = "(empty pdf document)";
inline constexpr std::string_view k_scanned_notice =
    "(This PDF appears to contain scanned images or no extractable digital text. Text extraction "
    "requires OCR which is not yet supported in this build.)";

struct PdfText {
  std::string text;
  // True when the document gave too little text and `text` is the scanned-document notice.
  bool is_scanned = false;
};

// The text of every page in order. A page whose text cannot be had is left out with a warning.
// With `enough`, the pages after the one that takes the text beyond `enough` characters are not
// read: the first `enough` characters, and that more follow, are then those of the whole text.
PdfText extract_pdf_pages(const PdfDocument& document,
                          std::optional<std::size_t> enough = std::nullopt);

// The whole content of a regular file (see files::RegularFile for what is refused), read into
// the buffer the reader takes over.
Result<std::vector<char>> read_pdf_bytes(const std::filesystem::path& path);

// Loads the file and extracts it; the failure is Plain: "Failed to load PDF: {reason}".
Result<PdfText> extract_pdf_text(const std::filesystem::path& path);

// Never fails: a PDF that cannot be read becomes an item that says so.
class PdfAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

}  // namespace zept::documents::adapters::pdf
