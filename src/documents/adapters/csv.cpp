#include "documents/adapters/csv.hpp"

#include <string>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::context::adapters::csv {

namespace {

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t k_read_piece = 1 << 20;

// Only the first rows are needed, so the file is read in pieces until they are complete. Text
// that is not valid UTF-8 is read with replacement characters, field by field, which gives the
// rows that decoding the whole file first would give.
Result<std::vector<CsvRow>> read_rows(const std::filesystem::path& path, bool tabs,
                                      char& delimiter) {
  files::RegularFile file = ZEPT_TRY(files::RegularFile::open(path));
  // The head is read until it holds the first line, which decides the delimiter. Byte-order
  // marks at the very start are dropped, however many there are.
  std::string head;
  bool at_end = false;
  for (;;) {
    while (zept::text::starts_with(head, k_byte_order_mark)) head.erase(0, k_byte_order_mark.size());
    const bool partial_mark = !head.empty() && head.size() < k_byte_order_mark.size() &&
                              k_byte_order_mark.starts_with(head);
    if ((head.find('\n') != std::string::npos && !partial_mark) || at_end) break;
    std::string piece = ZEPT_TRY(file.read_up_to(k_read_piece));
    at_end = piece.empty();
    head += piece;
  }
  delimiter = tabs ? '\t' : detect_csv_delimiter(head);

  CsvParser parser(delimiter, k_row_limit);
  parser.feed(head);
  head.clear();
  head.shrink_to_fit();
  std::string piece(k_read_piece, '\0');
  while (!parser.full() && !at_end) {
    const std::size_t got = ZEPT_TRY(file.read_some(piece.data(), piece.size()));
    if (got == 0) break;
    parser.feed(std::string_view(piece.data(), got));
  }
  return parser.finish();
}

}  // namespace

bool CsvAdapter::can_handle(const std::filesystem::path& path) const {
  return family_for(path) == DocumentFamily::Delimited;
}

Result<ContextItems> CsvAdapter::extract(const std::filesystem::path& path) const {
  const std::string format = lower_text_extension(path).value_or("csv");
  char delimiter = ',';
  const auto rows = ZEPT_TRY(read_rows(path, format == "tsv" || format == "tab", delimiter));

  ContextItems items;
  if (rows.empty()) {
    items.push_back(make_context_item(display_text(path), "text/csv", "(empty table)", "csv",
                                      zept::json::Value{{"format", format}, {"confidence", 1.0}}));
    return items;
  }
  zept::json::Value metadata{
      {"format", format},
      {"delimiter", std::string(1, delimiter)},
      {"total_rows", rows.size()},
      {"confidence", 0.98},
  };
  items.push_back(make_context_item(display_text(path), "text/csv", render_markdown_table(rows),
                                    "csv", std::move(metadata)));
  return items;
}

}  // namespace zept::context::adapters::csv
