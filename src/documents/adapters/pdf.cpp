#include "documents/adapters/pdf.hpp"

#include <vector>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "documents/adapters/pdf_lines.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::documents::adapters::pdf {

namespace {

constexpr std::string_view k_log_target = "zept_lib::context::adapters::pdf";
// More bytes of page text than this, headers not counted, make a document a digital one.
constexpr std::size_t k_minimum_text_bytes = 9;
constexpr std::string_view k_column_gap = "   ";

// The cells of a line, columns set apart by three blanks, as views of the line; `cells` is
// reused from line to line.
void line_cells(std::string_view line, std::vector<std::string_view>& cells) {
  cells.clear();
  std::size_t start = 0;
  for (;;) {
    const auto gap = line.find(k_column_gap, start);
    const auto piece = zept::text::trim_unicode(
        line.substr(start, gap == std::string_view::npos ? gap : gap - start));
    if (!piece.empty())
      cells.push_back(piece);
    if (gap == std::string_view::npos)
      break;
    start = gap + k_column_gap.size();
  }
}

// Appends the table's lines to `out`: its text without the final line feed, which the joining
// of the lines puts back.
void append_table(std::string& out, const std::vector<std::vector<std::string>>& rows) {
  const std::string table = render_markdown_table(rows);
  std::string_view lines = table;
  if (!lines.empty() && lines.back() == '\n')
    lines.remove_suffix(1);
  out += lines;
}

// The page's output lines appended to `out`, each but the first after a line feed. Lines of two
// or more cells gather into a table; a line of one cell ends the pending table, which is followed
// by one empty line. Only a table's cells are copied: the other lines go from the page's text
// straight into the output.
class PageRenderer {
 public:
  void render(std::string_view page, std::string& out) {
    const std::size_t begin = out.size();
    bool first = true;
    const auto next_line = [&] {
      if (!first)
        out += '\n';
      first = false;
    };
    for (std::string_view line : page_text_lines(page)) {
      line_cells(line, m_cells);
      if (m_cells.size() >= 2) {
        m_table.emplace_back(m_cells.begin(), m_cells.end());
        continue;
      }
      if (!m_table.empty()) {
        next_line();
        append_table(out, m_table);
        next_line();  // the empty line after the table
        m_table.clear();
      }
      next_line();
      out += line;
    }
    if (!m_table.empty()) {
      next_line();
      append_table(out, m_table);
      m_table.clear();
    }
    // The page's text without the white space at its ends (its lines are trimmed already; a table
    // or an empty line can leave some only at the ends).
    const std::string_view rendered(out.data() + begin, out.size() - begin);
    const std::string_view trimmed = zept::text::trim_unicode(rendered);
    if (trimmed.size() != rendered.size()) {
      const std::size_t lead = static_cast<std::size_t>(trimmed.data() - rendered.data());
      out.erase(begin + lead + trimmed.size());
      out.erase(begin, lead);
    }
  }

 private:
  std::vector<std::string_view> m_cells;
  std::vector<std::vector<std::string>> m_table;
};

}  // namespace

PdfText extract_pdf_pages(const PdfDocument& document, std::optional<std::size_t> enough) {
  const int pages = document.page_count();
  if (pages <= 0)
    return PdfText{.text = std::string(k_empty_document), .is_scanned = false};
  // The parts are written one after the other into one text, which only grows.
  std::string text;
  std::string page_part;
  PageRenderer renderer;
  std::size_t parts = 0;
  std::size_t total = 0;
  std::size_t characters = 0;  // of the parts joined so far
  for (int index = 0; index < pages; ++index) {
    auto page = document.page_text(index);
    if (!page) {
      log::warn(k_log_target, "PDF page text extraction failed page={} error={}", index + 1,
                page.error().text());
      continue;
    }
    page_part.clear();
    renderer.render(*page, page_part);
    if (page_part.empty())
      continue;
    total += page_part.size();
    const std::size_t start = text.size();
    if (parts > 0)
      text += "\n\n";
    if (pages > 1) {
      text += "--- Page ";
      text += std::to_string(index + 1);
      text += " ---\n";
    }
    text += page_part;
    ++parts;
    characters += zept::text::char_count(std::string_view(text).substr(start));
    // The text so far begins the whole text, and more than the minimum is already there.
    if (enough && characters > *enough && total > k_minimum_text_bytes)
      break;
  }
  if (parts > 0 && total > k_minimum_text_bytes)
    return PdfText{.text = std::move(text), .is_scanned = false};
  return PdfText{.text = std::string(k_scanned_notice), .is_scanned = true};
}

Result<std::vector<char>> read_pdf_bytes(const std::filesystem::path& path) {
  files::RegularFile file = ZEPT_TRY(files::RegularFile::open(path));
  std::vector<char> bytes;
  if (file.status().st_size > 0)
    bytes.reserve(static_cast<std::size_t>(file.status().st_size));
  char buffer[65536];
  for (;;) {
    const std::size_t got = ZEPT_TRY(file.read_some(buffer, sizeof buffer));
    if (got == 0)
      break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

Result<PdfText> extract_pdf_text(const std::filesystem::path& path) {
  auto bytes = read_pdf_bytes(path);
  if (!bytes)
    return fail(AppError::plain("Failed to load PDF: " + bytes.error().display()));
  auto document = PdfDocument::load(std::move(*bytes));
  if (!document)
    return fail(AppError::plain("Failed to load PDF: " + document.error().text()));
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
              source, extracted.error().text());
    content = "(failed to parse pdf text: " + extracted.error().text() + ")";
  }
  ContextItems items;
  items.push_back(make_context_item(source, "application/pdf", std::move(content), "pdf",
                                    zept::json::Value{{"extractor", PdfDocument::k_extractor},
                                                      {"is_scanned", is_scanned},
                                                      {"confidence", confidence}}));
  return items;
}

}  // namespace zept::documents::adapters::pdf
