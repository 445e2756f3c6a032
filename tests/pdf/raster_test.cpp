// The raster rendering: the line classification, the page-break numbers, the painting of pixel
// rectangles, the JPEG encoding, and whole documents read back as pictures.

#include "pdf/raster.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/raster_layout.hpp"
#include "pdf/raster_page.hpp"
#include "support/file_text.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "tools/pdf/pdf_peers.hpp"

namespace zept::pdf {
namespace {

using testing_support::read_file_text;
using testing_support::run_shell;
using testing_support::TempDir;
using namespace zept::tools::pdf::test_support;

// A decoded page picture.
struct Picture {
  int width = 0;
  int height = 0;
  // Three bytes a pixel, row after row from the top, without padding.
  std::vector<unsigned char> rgb;

  // The plain mean of the three channels. In a picture 1200 wide, pixel (2, 1) starts at byte
  // (1200 + 2) * 3 = 3606. The position must lie inside the picture, since nothing checks it here.
  int grey(int x, int y) const {
    const auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return (p[0] + p[1] + p[2]) / 3;
  }
};

// The bounding box of the ink (pixels clearly darker than the page) within a region.
struct Box {
  // All four edges are inclusive, so a single dark pixel gives left equal to right and top equal
  // to bottom. A negative left alone marks the empty box.
  int left = -1, top = -1, right = -1, bottom = -1;
  bool empty() const { return left < 0; }
};

// The region includes x0 and y0 but excludes x1 and y1, and a negative end stands for the
// picture's own edge. Coordinates in the result are those of the whole picture, not of the region.
Box ink(const Picture& picture, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
  if (x1 < 0)
    x1 = picture.width;
  if (y1 < 0)
    y1 = picture.height;
  Box box;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // A mean of 160 or more counts as paper, which leaves out the faint rims of smoothed glyphs
      // and slight JPEG noise.
      if (picture.grey(x, y) >= 160)
        continue;
      if (box.empty()) {
        box = {x, y, x, y};
      } else {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x);
        box.bottom = std::max(box.bottom, y);
      }
    }
  }
  return box;
}

// Expects a binary colour PPM with one byte a sample, which is what djpeg -pnm gives for a colour
// JPEG.
Picture read_ppm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  Picture out;
  int maximum = 0;
  in >> magic >> out.width >> out.height >> maximum;
  // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
  // general could swallow first pixels whose values happen to be those of spaces or newlines.
  in.get();
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
  return out;
}

// The page pictures of an image-only PDF, taken out of the file and decoded.
std::vector<Picture> page_pictures(const std::filesystem::path& pdf) {
  TempDir dir;
  // With -j, pdfimages copies JPEG images out as they are stored, so the pictures are not
  // compressed a second time.
  run_shell("pdfimages -j " + quoted(pdf) + " " + quoted(dir.path() / "p"));
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files.push_back(entry.path());
  // A directory is listed in no fixed order. The names carry zero-padded numbers, so sorting them
  // restores the order of the pages.
  std::sort(files.begin(), files.end());
  std::vector<Picture> out;
  for (const auto& file : files)
    out.push_back(read_ppm(run_shell("djpeg -pnm " + quoted(file))));
  return out;
}

RasterLine text(std::string t, float size, bool bold = false) {
  return RasterLine{std::move(t), size, bold};
}
// A gap is an entry without text, its size field holding the gap instead of a font size.
RasterLine spacer(float base) {
  return RasterLine{"", base, false};
}

// A heading needs its marks at the very start of the line, then a space and some text; a repeated
// mark after the first is dropped. Trailing blanks go, the no-break space included, while leading
// ones stay. Four hashes, or marks with nothing after them, remain ordinary text, and so does
// inline markup.
TEST(RasterLines, ClassificationTable) {
  struct Case {
    const char* line;
    std::vector<RasterLine> entries;
  };
  const std::vector<Case> cases = {
      {"", {spacer(10)}},
      {" \t", {spacer(10)}},
      {"# Heading", {text("Heading", 24, true), spacer(8)}},
      {"# # Heading  ", {text("Heading", 24, true), spacer(8)}},
      {"#  Spaced ", {text("Spaced", 24, true), spacer(8)}},
      {"## Second", {text("Second", 20, true), spacer(6)}},
      {"## ## Second", {text("Second", 20, true), spacer(6)}},
      {"### Third", {text("Third", 18, true)}},
      {"#### Fourth", {text("#### Fourth", 16)}},
      {"#", {text("#", 16)}},
      {"# ", {text("#", 16)}},
      {"##", {text("##", 16)}},
      {"## ", {text("##", 16)}},
      {"  # Indented", {text("  # Indented", 16)}},
      {"#hash", {text("#hash", 16)}},
      {"| a | b |  ", {text("| a | b |", 14)}},
      {"- item ", {text("\u2022 item", 16)}},
      {"*   starred", {text("\u2022 starred", 16)}},
      {"-dash", {text("-dash", 16)}},
      {"1. numbered", {text("1. numbered", 16)}},
      {"> quote **bold**", {text("> quote **bold**", 16)}},
      {"  indented text\u00a0", {text("  indented text", 16)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The added newline ends the line and does not begin another: the empty line yields one gap,
    // not two.
    EXPECT_EQ(raster_lines("", std::string(c.line) + "\n"), c.entries);
  }
}

TEST(RasterLines, TitleLineEndsAndTheCharacterLimit) {
  // The title keeps its outer spaces, unlike the headings in the table above, and is followed by a
  // gap of its own. The carriage return is dropped along with the line end.
  EXPECT_EQ(raster_lines(" Title ", "a\r\nb\n"),
            (std::vector<RasterLine>{text(" Title ", 28, true), spacer(10), text("a", 16),
                                     text("b", 16)}));
  // A last line without a newline still counts.
  EXPECT_EQ(raster_lines("", "a\n\nlast"),
            (std::vector<RasterLine>{text("a", 16), spacer(10), text("last", 16)}));
  // An empty title adds neither an entry nor the gap that would follow it.
  EXPECT_TRUE(raster_lines("", "").empty());

  // Characters are counted, not bytes: a three-byte script of exactly the limit stays whole.
  std::string whole;
  // The character takes three bytes in UTF-8, so a limit applied to bytes would cut this text to a
  // third.
  for (std::size_t i = 0; i < raster::k_max_chars; ++i)
    whole += "\u4e00";
  auto lines = raster_lines("", whole);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.size(), whole.size());

  // One character over the limit: the x is dropped, the text before it stays whole, and a bold
  // notice follows as an entry of its own.
  lines = raster_lines("", whole + "x");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.size(), whole.size());
  EXPECT_EQ(lines[1], text("[Document truncated for PDF size limits]", 16, true));
}

std::vector<raster::LineBox> one_line(float height) {
  return {{0, height}};
}

TEST(RasterPlanner, PageBreakNumbers) {
  struct Case {
    const char* name;
    float spacer_before;  // moves y from 48 before the block
    float height;
    std::size_t start_page;  // 1-based
    float block_y;
  };
  // Text starts at y 48 and may reach down to 1649. After a gap of 1001 a block begins at 1049, so
  // a height of 600 ends exactly at 1649 and stays, while 601 moves on. After a gap of 1.5 a block
  // of 1600 would end at 1649.5 and breaks, but up to y 49 the page counts as fresh and a break
  // would gain nothing.
  const std::vector<Case> cases = {
      {"a block taller than a page begins on a fresh one", 0, 1700, 1, 48},
      {"y of exactly 49 is still fresh", 1, 1650, 1, 49},
      {"just below the guard breaks", 1.5f, 1600, 2, 48},
      {"a bottom of exactly 1649 stays", 1001, 600, 1, 1049},
      {"one above breaks", 1001, 601, 2, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raster::PagePlanner planner;
    if (c.spacer_before > 0) {
      ASSERT_TRUE(planner.add_spacer(c.spacer_before));
    }
    // A tall fresh-page block is cut into lines, so give the tall cases lines that fit.
    std::vector<raster::LineBox> lines;
    // Lines of 100 with a shorter last one: a height of 1650 gives seventeen lines, the last of
    // them 50 high.
    for (float top = 0; top < c.height; top += 100)
      lines.push_back({top, std::min(top + 100, c.height)});
    ASSERT_TRUE(planner.add_text(0, lines, c.height));
    std::size_t start = 0;
    // A page that received a gap but no text has no blocks. When the block moves on, page 1 stays
    // empty and the search ends at page 2.
    while (start < planner.pages().size() && planner.pages()[start].empty())
      ++start;
    ASSERT_LT(start, planner.pages().size());
    EXPECT_EQ(start + 1, c.start_page);
    EXPECT_FLOAT_EQ(planner.pages()[start].front().y, c.block_y);
  }
}

TEST(RasterPlanner, SpacersAndGaps) {
  raster::PagePlanner planner;
  ASSERT_TRUE(planner.add_text(0, one_line(40.6f), 40.6f));
  // A gap of 4 follows the block, so y is already where the next block would begin.
  EXPECT_FLOAT_EQ(planner.y(), 48 + 40.6f + 4);
  ASSERT_TRUE(planner.add_spacer(1601 - 40.6f - 4));
  EXPECT_FLOAT_EQ(planner.y(), 1649);  // exactly at the limit: same page
  EXPECT_EQ(planner.pages().size(), 1u);
  // The gap would end at 1661 and opens a new page instead. It is used up by the break: y is 48,
  // not 60.
  ASSERT_TRUE(planner.add_spacer(12));
  EXPECT_EQ(planner.pages().size(), 2u);
  EXPECT_FLOAT_EQ(planner.y(), 48);
}

// A block taller than what a page holds continues line by line on new pages (none of its lines
// is lost), each continuation starting at the top margin.
TEST(RasterPlanner, TallBlocksContinueOnNewPages) {
  std::vector<raster::LineBox> lines;
  for (int i = 0; i < 100; ++i)
    lines.push_back({i * 23.2f, (i + 1) * 23.2f});
  raster::PagePlanner planner;
  ASSERT_TRUE(planner.add_spacer(500));
  // The first argument is the caller's number for the block. The 100 lines of 23.2 add up to the
  // height of 2320.
  ASSERT_TRUE(planner.add_text(7, lines, 2320));
  const auto& pages = planner.pages();
  ASSERT_EQ(pages.size(), 3u);
  // The block does not fit below y 548 and is moved to a fresh page, where 69 lines fit
  // (48 + 69 * 23.2 = 1648.8), then the rest follows.
  EXPECT_TRUE(pages[0].empty());
  ASSERT_EQ(pages[1].size(), 1u);
  EXPECT_EQ(pages[1][0].first_line, 0u);
  // The end is exclusive, so 69 is also the first line of the next page.
  EXPECT_EQ(pages[1][0].end_line, 69u);
  EXPECT_FLOAT_EQ(pages[1][0].y, 48);
  ASSERT_EQ(pages[2].size(), 1u);
  EXPECT_EQ(pages[2][0].first_line, 69u);
  EXPECT_EQ(pages[2][0].end_line, 100u);
  EXPECT_FLOAT_EQ(pages[2][0].y + lines[69].top, 48);
  // With that origin the full height still leads to the block's end: -1552.8 + 2320 + 4 = 771.2.
  EXPECT_FLOAT_EQ(planner.y(), pages[2][0].y + 2320 + 4);
}

TEST(RasterPlanner, StopsAtThePageLimit) {
  raster::PagePlanner planner;
  std::size_t placed = 0;
  // add_text returns false once the block would need a page beyond the limit, which is what ends
  // the loop.
  while (planner.add_text(placed, one_line(100), 100))
    ++placed;
  EXPECT_EQ(planner.pages().size(), raster::k_max_pages);
  // 16 blocks of 104 pixels fit a page (48 + 16 * 104 - 4 = 1708 > 1649, so 15 plus one fresh).
  EXPECT_EQ(planner.pages().back().size(), planner.pages().front().size());
  // A gap taller than a page must ask for a new page too, so it is refused in the same way.
  EXPECT_FALSE(planner.add_spacer(2000));
}

TEST(FillGlyphPixel, RectanglesAndColours) {
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::uint32_t w, h;
    std::uint32_t argb;
    std::size_t painted;     // pixels that changed
    std::uint32_t expected;  // the value of a changed pixel
  };
  // At half coverage over white, green and blue keep 127 of 255, hence 7F, and the result is
  // opaque. The right edge is exclusive: x -5 with width 5 ends at 0 and paints nothing. The
  // square from -2 to 2 leaves 2 by 2 pixels on the page. In the far-edge case, 9 plus the width
  // no longer fits in 32 bits, and a wrapped sum would lose the one visible pixel.
  const std::vector<Case> cases = {
      {"opaque text colour", 2, 3, 1, 1, 0xFF111827, 1, 0xFF111827},
      {"a rectangle", 0, 0, 3, 2, 0xFF6B7280, 6, 0xFF6B7280},
      {"half coverage over white", 5, 5, 1, 1, 0x80FF0000, 1, 0xFFFF7F7F},
      {"zero width", 1, 1, 0, 4, 0xFF000000, 0, 0},
      {"zero height", 1, 1, 4, 0, 0xFF000000, 0, 0},
      {"left of the page", -5, 0, 5, 1, 0xFF000000, 0, 0},
      {"below the page", 0, 10, 1, 1, 0xFF000000, 0, 0},
      {"partly outside", -2, -2, 4, 4, 0xFF000000, 4, 0xFF000000},
      {"far edge beyond 32 bits", 9, 9, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 1, 0xFF000000},
      {"transparent", 0, 0, 10, 10, 0x00000000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RasterPage page(10, 10);
    fill_glyph_pixel(page, c.x, c.y, c.w, c.h, c.argb);
    std::size_t painted = 0;
    for (std::uint32_t y = 0; y < 10; ++y) {
      for (std::uint32_t x = 0; x < 10; ++x) {
        // A new page is opaque white, so a pixel of another value has been painted. This works
        // because no case paints white.
        if (page.pixel(x, y) == 0xFFFFFFFF)
          continue;
        ++painted;
        EXPECT_EQ(page.pixel(x, y), c.expected) << x << "," << y;
      }
    }
    EXPECT_EQ(painted, c.painted);
  }
}

// The segments of a JPEG file up to the scan: marker and payload.
std::vector<std::pair<int, std::string>> jpeg_segments(const std::string& file) {
  std::vector<std::pair<int, std::string>> out;
  // Skips the two bytes of the start-of-image marker, which has no length field.
  std::size_t at = 2;
  while (at + 4 <= file.size() && static_cast<unsigned char>(file[at]) == 0xFF) {
    const int marker = static_cast<unsigned char>(file[at + 1]);
    const std::size_t length =
        static_cast<unsigned char>(file[at + 2]) << 8 | static_cast<unsigned char>(file[at + 3]);
    // The stored length counts its own two bytes but not the marker. A length of 67 therefore
    // means 65 bytes of payload, and the next marker lies 69 bytes after this one.
    out.emplace_back(marker, file.substr(at + 4, length - 2));
    // Compressed scan data follows this segment and has no length to step over.
    if (marker == 0xDA)
      break;
    at += 2 + length;
  }
  return out;
}

// The quantisation tables of the JPEG standard (Annex K), in natural order, scaled as quality 92
// scales them.
std::vector<int> scaled(const std::vector<int>& table) {
  std::vector<int> out;
  // Quality 92 gives the percentage 200 - 2 * 92 = 16, and the 50 rounds to nearest. An entry of
  // 16 becomes 306 / 100 = 3, and 99 becomes 16.
  for (int q : table)
    out.push_back(std::clamp((16 * q + 50) / 100, 1, 255));
  return out;
}
const std::vector<int> k_luminance = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                      58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                      22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                      77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                      103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
const std::vector<int> k_chrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Maps the position of a value in the file to its natural place: the third one stored, at index 2,
// belongs at 8, the start of the second row.
constexpr int k_zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TEST(EncodePageJpeg, BaselineJfifAtQuality92WithoutSubsampling) {
  const auto jpeg = encode_page_jpeg(RasterPage());
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 1200u);
  EXPECT_EQ(jpeg->height, 1697u);
  const auto& file = jpeg->data;
  ASSERT_TRUE(file.starts_with("\xFF\xD8"));
  ASSERT_TRUE(file.ends_with("\xFF\xD9"));

  const auto segments = jpeg_segments(file);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments[0].first, 0xE0);
  // The explicit length keeps the zero byte that ends the identifier.
  EXPECT_TRUE(segments[0].second.starts_with(std::string("JFIF\0", 5)));

  std::vector<std::vector<int>> tables(2);
  bool baseline = false;
  for (const auto& [marker, payload] : segments) {
    EXPECT_NE(marker, 0xC2) << "progressive";
    if (marker == 0xDB) {
      // One segment may hold several tables, each with a header byte and 64 values. The low half
      // of the header is the table's number and the high half its precision, 0 for values of one
      // byte.
      for (std::size_t at = 0; at + 65 <= payload.size(); at += 65) {
        const int id = payload[at] & 0x0F;
        ASSERT_EQ(payload[at] >> 4, 0) << "8-bit table";
        std::vector<int> natural(64);
        for (int i = 0; i < 64; ++i)
          natural[k_zigzag[i]] = static_cast<unsigned char>(payload[at + 1 + i]);
        tables.at(id) = natural;
      }
    }
    if (marker == 0xC0) {
      baseline = true;
      // Six fixed bytes (precision, height, width, number of components), then three for each
      // component: its id, its sampling factors and its table.
      ASSERT_EQ(payload.size(), 6u + 3 * 3);
      EXPECT_EQ(payload[0], 8);
      EXPECT_EQ(payload[5], 3);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(payload[6 + 3 * c], c + 1);
        // Factors of 1 by 1 on all three components mean that colour is stored at full resolution.
        EXPECT_EQ(payload[7 + 3 * c], 0x11);
      }
    }
  }
  EXPECT_TRUE(baseline);
  EXPECT_EQ(tables[0], scaled(k_luminance));
  EXPECT_EQ(tables[1], scaled(k_chrominance));
}

TEST(EncodePageJpeg, ColoursAreTurnedBackIntoStraightRgb) {
  struct Case {
    std::uint32_t pixel;
    int r, g, b;
  };
  // The page holds colours multiplied by their alpha, and the encoder divides it out again: 0x40
  // at alpha 0x80 becomes 64 * 255 / 128 = 127. With alpha 0 there is nothing to divide by, and
  // white is expected.
  const std::vector<Case> cases = {
      {0x00000000, 255, 255, 255},
      {0xFF336699, 0x33, 0x66, 0x99},
      {0x80402010, 0x40 * 255 / 0x80, 0x20 * 255 / 0x80, 0x10 * 255 / 0x80},
  };
  for (const auto& c : cases) {
    RasterPage page(16, 16);
    // Fills all 16 by 16 pixels. A flat colour has no edges for the compression to blur, so the
    // first pixel stands for the page and a tolerance of 2 is enough.
    std::fill_n(page.pixels(), 256, c.pixel);
    const auto jpeg = encode_page_jpeg(page);
    ASSERT_TRUE(jpeg);
    TempDir dir;
    testing_support::write_file_text(dir.path() / "p.jpg", jpeg->data);
    const auto picture = read_ppm(run_shell("djpeg -pnm " + quoted(dir.path() / "p.jpg")));
    ASSERT_EQ(picture.width, 16);
    EXPECT_NEAR(picture.rgb[0], c.r, 2);
    EXPECT_NEAR(picture.rgb[1], c.g, 2);
    EXPECT_NEAR(picture.rgb[2], c.b, 2);
  }
}

TEST(EncodePageJpeg, TooWideFails) {
  // One row is enough, as the library limits each dimension separately.
  const auto jpeg = encode_page_jpeg(RasterPage(65536, 1));
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().display(),
            "validation error: JPEG encode failed: Maximum supported image dimension is 65500 "
            "pixels");
}

struct Rendered {
  std::uint32_t pages = 0;
  std::vector<Picture> pictures;
};

Rendered render(std::string_view title, std::string_view markdown) {
  TempDir dir;
  const auto path = dir.path() / "r.pdf";
  const auto result = render_raster_pdf(title, markdown, path);
  EXPECT_TRUE(result) << result.error().display();
  // A function that returns a value cannot use ASSERT, so a failure is recorded above and an empty
  // result returned. Callers should still check the number of pictures before they index them.
  if (!result)
    return {};
  EXPECT_TRUE(qpdf_clean(path));
  // The pictures are decoded into memory before the folder is removed on return.
  return {result->pages, page_pictures(path)};
}

TEST(RasterPdf, TitleBodyAndFooterWhereTheyBelong) {
  TempDir dir;
  const auto path = dir.path() / "r.pdf";
  const auto result = render_raster_pdf("Quarterly report", "# Heading\n\nHello", path);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->pages, 1u);
  EXPECT_FALSE(result->cut_at_page_limit);
  EXPECT_TRUE(qpdf_clean(path));
  const auto images = pdf_images(path);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 1200);
  EXPECT_EQ(images[0].height, 1697);
  EXPECT_EQ(images[0].colour, "rgb");
  EXPECT_EQ(images[0].components, 3);
  EXPECT_EQ(images[0].bits, 8);
  EXPECT_EQ(images[0].encoding, "jpeg");
  // The words exist as pixels alone: once spaces, newlines and form feeds are removed, no
  // extracted text is left.
  EXPECT_EQ(run_shell("pdftotext " + quoted(path) + " - | tr -d ' \\n\\f'"), "");
  EXPECT_EQ(run_shell("pdffonts " + quoted(path) + " | wc -l"), "2\n");

  const auto pictures = page_pictures(path);
  ASSERT_EQ(pictures.size(), 1u);
  const auto& page = pictures[0];
  // The title: 28 pixels bold, on a line of 40.6 from y 48.
  const auto title = ink(page, 0, 0, 1200, 89);
  ASSERT_FALSE(title.empty());
  // The few pixels of slack allow for the blank space a glyph may have at its left side.
  EXPECT_GE(title.left, 48);
  EXPECT_LE(title.left, 52);
  EXPECT_GE(title.top, 48);
  EXPECT_LE(title.top, 62);
  // The body line "Hello" at 16 pixels: lower ink than the title's.
  const auto body = ink(page, 0, 150, 1200, 1600);
  ASSERT_FALSE(body.empty());
  EXPECT_LT(body.bottom - body.top, title.bottom - title.top);
  // "Page 1 of 1" right of x 992, between y 1661 and the page's end, and nothing else there.
  const auto footer = ink(page, 0, 1600, 1200, 1697);
  ASSERT_FALSE(footer.empty());
  EXPECT_GE(footer.left, 992);
  EXPECT_GE(footer.top, 1661);
  EXPECT_LT(footer.bottom, 1697);
}

TEST(RasterPdf, PageCounts) {
  struct Case {
    const char* name;
    std::string markdown;
    std::uint32_t pages;
  };
  const auto short_lines = [](int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
      out += "Line " + std::to_string(i) + "\n";
    return out;
  };
  // The 12,000 characters form a single block taller than a page, so this case takes the
  // line-by-line continuation through the whole renderer. Blank lines alone still produce one
  // page.
  const std::vector<Case> cases = {
      {"50 short lines", short_lines(50), 1},
      {"70 short lines", short_lines(70), 2},
      {"130 short lines", short_lines(130), 3},
      {"a line of 12,000 characters", std::string(12'000, 'w') + "\n", 2},
      {"blank lines only", "\n\n \n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rendered = render("", c.markdown);
    EXPECT_EQ(rendered.pages, c.pages);
    ASSERT_EQ(rendered.pictures.size(), c.pages);
    // Every page has its footer, and the long line has ink on its last page too.
    for (const auto& picture : rendered.pictures) {
      EXPECT_FALSE(ink(picture, 992, 1661, 1200, 1697).empty());
      // The leading newline singles out the case of blank lines, whose page must be bare down to
      // the footer.
      if (c.markdown.front() != '\n') {
        EXPECT_FALSE(ink(picture, 0, 48, 1200, 1649).empty());
      } else {
        EXPECT_TRUE(ink(picture, 0, 0, 1200, 1649).empty());
      }
    }
  }
}

TEST(RasterPdf, CancelledRenderingWritesNothing) {
  TempDir dir;
  CancelToken cancel;
  // Cancelled before the call, so the outcome does not depend on timing.
  cancel.cancel();
  const auto result = render_raster_pdf("T", "text", dir.path() / "c.pdf", &cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.pdf"));
}

}  // namespace
}  // namespace zept::pdf
