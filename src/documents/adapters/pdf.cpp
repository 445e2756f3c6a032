#include "documents/adapters/pdf.hpp"

#include <vector>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "documents/adapters/pdf_lines.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::context::adapters::pdf {

namespace {

constexpr std::string_view k_log_target = "zept_lib::context::adapters::pdf";
// More bytes of page text than this, headers not counted, make a document a digital one.
constexpr std::size_t k_minimum_text_bytes = 9;
constexpr std::string_view k_column_gap = "   ";

std::vector<std::string> line_cells(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const auto gap = line.find(k_column_gap, start);
    const auto piece =
        zept::text::trim_unicode(line.substr(start, gap == std::string_view::npos ? gap : gap - start));
    if (!piece.empty()) cells.emplace_back(piece);
    if (gap == std::string_view::npos) break;
    start = gap + k_column_gap.size();
  }
  return cells;
}

// The table as output lines: its text without the final line feed, which the joining of the
// lines puts back.
std::string table_lines(const std::vector<std::vector<std::string>>& rows) {
  std::string table = render_markdown_table(rows);
  if (!table.empty() && table.back() == '\n') table.pop_back();
  return table;
}

// Lines of two or more cells (columns set apart by three blanks) gather into a table; a line of
// one cell ends the pending table, which is followed by one empty line.
std::string render_page(std::string_view page) {
  std::vector<std::string> output;
  std::vector<std::vector<std::string>> table;
  for (std::string_view line : page_text_lines(page)) {
    auto cells = line_cells(line);
    if (cells.size() >= 2) {
      table.push_back(std::move(cells));
      continue;
    }
    if (!table.empty()) {
      output.push_back(table_lines(table));
      output.emplace_back();
      table.clear();
    }
    output.emplace_back(line);
  }
  if (!table.empty()) output.push_back(table_lines(table));
  return std::string(zept::text::trim_unicode(zept::text::join(output, "\n")));
}

}  // namespace

PdfText extract_pdf_pages(const PdfDocument& document, std::optional<std::size_t> enough) {
  const int pages = document.page_count();
  if (pages <= 0) return PdfText{.text = std::string(k_empty_document), .is_scanned = false};
  std::vector<std::string> parts;
  std::size_t total = 0;
  std::size_t characters = 0;  // of the parts joined so far
  for (int index = 0; index < pages; ++index) {
    auto page = document.page_text(index);
    if (!page) {
      log::warn(k_log_target, "PDF page text extraction failed page={} error={}", index + 1,
                page.error());
      continue;
    }
    std::string text = render_page(*page);
    if (text.empty()) continue;
    total += text.size();
    if (pages == 1) {
      parts.push_back(std::move(text));
    } else {
      parts.push_back("--- Page " + std::to_string(index + 1) + " ---\n" + text);
    }
    characters += zept::text::char_count(parts.back()) + (parts.size() > 1 ? 2 : 0);
    // The text so far begins the whole text, and more than the minimum is already there.
    if (enough && characters > *enough && total > k_minimum_text_bytes) break;
  }
  if (!parts.empty() && total > k_minimum_text_bytes) {
    return PdfText{.text = zept::text::join(parts, "\n\n"), .is_scanned = false};
  }
  return PdfText{.text = std::string(k_scanned_notice), .is_scanned = true};
}

Result<std::vector<char>> read_pdf_bytes(const std::filesystem::path& path) {
  files::RegularFile file = ZEPT_TRY(files::RegularFile::open(path));
  std::vector<char> bytes;
  if (file.status().st_size > 0) bytes.reserve(static_cast<std::size_t>(file.status().st_size));
  char buffer[65536];
  for (;;) {
    const std::size_t got = ZEPT_TRY(file.read_some(buffer, sizeof buffer));
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

std::expected<PdfText, std::string> extract_pdf_text(const std::filesystem::path& path) {
  auto bytes = read_pdf_bytes(path);
  if (!bytes) return std::unexpected("Failed to load PDF: " + bytes.error().display());
  auto document = PdfDocument::load(std::move(*bytes));
  if (!document) return std::unexpected("Failed to load PDF: " + document.error());
  return extract_pdf_pages(*document);
}

bool PdfAdapter::can_handle(const std::filesystem::path& path) const {
  return family_for(path) == DocumentFamily::Pdf;
}

Result<ContextItems> PdfAdapter::extract(const std::filesystem::path& path) const {
  const std::string source = display_text(path);
  std::string content;
  bool is_scanned = false;
  double confidence = 0.1;
  if (auto extracted = extract_pdf_text(path)) {
    content = std::move(extracted->text);
    is_scanned = extracted->is_scanned;
    confidence = is_scanned ? 0.2 : 0.9;
  } else {
    log::warn(k_log_target, "PDF extraction failed, using the fallback notice path={} error={}",
              source, extracted.error());
    content = "(failed to parse pdf text: " + extracted.error() + ")";
  }
  ContextItems items;
  items.push_back(make_context_item(
      source, "application/pdf", std::move(content), "pdf",
      zept::json::Value{{"extractor", PdfDocument::k_extractor},
                        {"is_scanned", is_scanned},
                        {"confidence", confidence}}));
  return items;
}

}  // namespace zept::context::adapters::pdf
