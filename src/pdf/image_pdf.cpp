/*
 * Builds the PDF by appending numbered objects to one string, so an object's number follows solely
 * from the order of the writer calls. Object 1 is the page tree; page k then takes its picture as
 * 4k-2, its resources as 4k-1, its content as 4k and itself as 4k+1; the catalog is 4n+2 and the
 * cross-reference stream 4n+3. References use these formulas, some before their target is written,
 * so adding or moving a writer call means changing them too.
 */
#include "pdf/image_pdf.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "base/files.hpp"
#include "base/json.hpp"

namespace zept::pdf {
namespace {

// A4 in points, written as the shortest text of the 32-bit values.
constexpr float k_page_width = 595.28f;
constexpr float k_page_height = 841.89f;

AppError save_failure(const std::filesystem::path& path, std::string_view reason) {
  return AppError::validation(fmt::format("Failed to save PDF {}: {}", path.string(), reason));
}

// Appends the objects in number order and remembers where each one's number begins.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::size_t expected_size) {
    m_out.reserve(expected_size);
    m_out += "%PDF-1.5\n";
  }

  void dictionary(std::string_view body) {
    begin();
    m_out += body;
    m_out += "\nendobj\n";
  }

  // `dictionary` must already give the exact length of `data`; the line break added before
  // `endstream` is not part of that length.
  void stream(std::string_view dictionary, std::string_view data) {
    begin();
    m_out += dictionary;
    m_out += "stream\n";
    m_out += data;
    m_out += "\nendstream \nendobj\n";
  }

  // The offset the next object will begin at, which the cross-reference stream needs for its
  // own entry before it is written.
  std::size_t next_offset() const { return m_out.size(); }
  const std::vector<std::size_t>& offsets() const { return m_offsets; }
  std::string& out() { return m_out; }

 private:
  // The offset is recorded before the header is appended, so it points at the object's number, and
  // the list's new size is that number: the first call gives 1.
  void begin() {
    m_offsets.push_back(m_out.size());
    fmt::format_to(std::back_inserter(m_out), "{} 0 obj\n", m_offsets.size());
  }

  std::string m_out;
  std::vector<std::size_t> m_offsets;
};

}  // namespace

Result<std::string> image_pdf_bytes(const std::vector<JpegPage>& pages,
                                    const std::filesystem::path& path) {
  if (pages.empty()) {
    return fail(AppError::validation("No page images provided for PDF generation"));
  }
  const std::size_t n = pages.size();
  // One page tree, four objects per page, the catalog and the cross-reference stream: two pages
  // give 11.
  const std::size_t objects = 4 * n + 3;
  const std::string width = json::format_float(k_page_width);
  const std::string height = json::format_float(k_page_height);
  // The matrix scales the unit square that PDF images are drawn in to the whole page. One text
  // serves every page, as each page's resources name its picture /Im1.
  const std::string content =
      fmt::format("q {:.2f} 0 0 {:.2f} 0 0 cm /Im1 Do Q\n", k_page_width, k_page_height);

  std::size_t expected = 1024 + 400 * n + 7 * objects;
  for (const auto& page : pages)
    expected += page.data.size();
  ObjectWriter writer(expected);

  std::string kids;
  for (std::size_t k = 1; k <= n; ++k) {
    if (k > 1)
      kids += ' ';
    fmt::format_to(std::back_inserter(kids), "{} 0 R", 4 * k + 1);
  }
  writer.dictionary(fmt::format("<</Type/Pages/Kids[{}]/Count {}>>", kids, n));

  for (std::size_t k = 1; k <= n; ++k) {
    const auto& page = pages[k - 1];
    writer.stream(fmt::format("<</Type/XObject/Subtype/Image/Width {}/Height {}/ColorSpace/"
                              "DeviceRGB/BitsPerComponent 8/Filter/DCTDecode/Length {}>>",
                              page.width, page.height, page.data.size()),
                  page.data);
    writer.dictionary(fmt::format("<</XObject<</Im1 {} 0 R>>>>", 4 * k - 2));
    writer.stream(fmt::format("<</Length {}>>", content.size()), content);
    writer.dictionary(
        fmt::format("<</Type/Page/Parent 1 0 R/Contents {} 0 R/Resources {} 0 R/"
                    "MediaBox[0 0 {} {}]>>",
                    4 * k, 4 * k - 1, width, height));
  }
  writer.dictionary(fmt::format("<</Type/Catalog/Pages 1 0 R>>"));

  // The table holds every object, its own entry included, as 4-byte offsets: a file that grew
  // past them cannot be described, and a table pointing nowhere would be a broken file.
  const std::size_t xref_offset = writer.next_offset();
  // A copy with the table's own offset added by hand, since the writer records that one only after
  // the table is complete.
  std::vector<std::size_t> offsets = writer.offsets();
  offsets.push_back(xref_offset);
  std::string table;
  table.reserve(7 * objects);
  for (const auto offset : offsets) {
    if (offset > std::numeric_limits<std::uint32_t>::max()) {
      return fail(save_failure(path, "file too large for its cross-reference table"));
    }
    // Each entry has 7 bytes, as /W[1 4 2] declares: type 1 for an uncompressed object, the offset
    // with its high byte first, and generation 0. Object 1, at offset 9, becomes 01 00 00 00 09 00
    // 00.
    table += '\x01';
    for (int shift = 24; shift >= 0; shift -= 8) {
      table += static_cast<char>((offset >> shift) & 0xFF);
    }
    table += '\0';
    table += '\0';
  }
  // Size is one above the highest object number because number 0 counts too; Index starts at 1, so
  // the table holds no entry for 0.
  writer.stream(fmt::format("<</Root {} 0 R/Type/XRef/Size {}/W[1 4 2]/Index[1 {}]/Length {}>>",
                            4 * n + 2, objects + 1, objects, table.size()),
                table);
  fmt::format_to(std::back_inserter(writer.out()), "\nstartxref\n{}\n%%EOF", xref_offset);
  return std::move(writer.out());
}

Result<std::uint32_t> write_image_pdf(const std::vector<JpegPage>& pages,
                                      const std::filesystem::path& path) {
  auto bytes = image_pdf_bytes(pages, path);
  if (!bytes)
    return fail(bytes.error());
  if (path.has_parent_path())
    ZEPT_TRY(files::make_folders(path.parent_path()));
  if (auto written = files::write_atomically(path, *bytes); !written) {
    return fail(save_failure(path, written.error().text()));
  }
  return static_cast<std::uint32_t>(pages.size());
}

}  // namespace zept::pdf
