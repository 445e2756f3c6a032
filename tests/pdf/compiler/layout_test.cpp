/*
 * Checks how Markdown blocks and text spans become positioned PDF drawing operations. The layout
 * tests feed blocks or spans into a PdfLayoutState, then read back the operations on its pages,
 * the cursor and the page count. The cursor counts points down from the top of the page while
 * drawn coordinates count up from the bottom, so expected positions go through to_pdf_y. The state
 * carries pages, fonts and pictures from one call to the next, so a case that needs a clean start
 * makes a new state. The last tests cover font families, run joining and picture paths without
 * laying anything out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/compiler/fonts.hpp"
#include "pdf/compiler/page_layout.hpp"
#include "pdf/compiler/parser.hpp"
#include "pdf/compiler/pdf_test_support.hpp"
#include "pdf/compiler/text_runs.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace zept::pdf::compiler {
namespace {

using test_support::LayoutTest;
using test_support::ops_of;
using test_support::png_bytes;
using testing_support::TempDir;
using testing_support::write_file_text;

// Expected values are written to two decimals and are sums of floats, so exact comparison would
// fail on rounding alone.
constexpr float k_tolerance = 0.01f;

// The last two fields are the bold and code flags; an empty link field marks text that is not a
// link.
InlineSpan plain(std::string text) {
  return InlineSpan{std::move(text), std::nullopt, false, false};
}
InlineSpan link(std::string text, std::string target) {
  return InlineSpan{std::move(text), std::move(target), false, false};
}

// A state whose first page already holds content down to `cursor`.
PdfLayoutState state_at(float cursor) {
  PdfLayoutState state;
  state.cursor() = cursor;
  return state;
}

// Room on a page ends at 793.89, so 700 + 93 = 793 stays and 700 + 94 = 794 breaks. A cursor at 52
// or 53 counts as a page without content, so even 5000 pt causes no break there, while 53.5 + 741
// = 794.5 does break. Without that exception a block taller than a page would leave an empty page
// before it. A break puts the cursor back at 52.
TEST(PdfLayoutState, BreaksPagesOnlyBelowContent) {
  struct Case {
    float cursor;
    float needed;
    bool breaks;
  };
  const std::vector<Case> cases = {
      {53.0f, 5000, false}, {700, 93, false}, {700, 94, true}, {53.5f, 741, true}, {52, 0, false}};
  for (const auto& c : cases) {
    auto state = state_at(c.cursor);
    ensure_page_room(state, c.needed);
    EXPECT_EQ(state.pages.size(), c.breaks ? 2u : 1u) << c.cursor << " + " << c.needed;
    EXPECT_FLOAT_EQ(state.cursor(), c.breaks ? 52.0f : c.cursor);
  }
  // The page is 841.89 pt high and the distance from the top is subtracted: 841.89 - 52 = 789.89,
  // and 841.89 - 120 = 721.89.
  EXPECT_NEAR(to_pdf_y(52), 789.89f, k_tolerance);
  EXPECT_NEAR(to_pdf_y(100 + 20), 721.89f, k_tolerance);
}

TEST_F(LayoutTest, MovesTheCursorByBlockKind) {
  struct Case {
    std::string markdown;
    float start;
    float end;
  };
  // Each end is written as start, space before, line height and space after, so a failure points
  // to the part that changed. Two list items give 52 + 2 * (27.2 + 2) + 4 = 114.4. The remote
  // picture without alt text takes one 27.2 pt line, but not the 6 pt that follow a paragraph.
  const std::vector<Case> cases = {
      {"# Title", 52, 52 + 8 + 40.8f + 4},
      {"## Title", 52, 52 + 10 + 30.6f + 4},
      {"### Title", 52, 52 + 10 + 25.5f + 4},
      {"#### Title", 52, 52 + 10 + 22.1f + 4},
      {"One line.", 52, 52 + 27.2f + 6},
      {"- a\n- b", 52, 52 + 2 * (27.2f + 2) + 4},
      {"> quoted", 52, 52 + 27.2f + 8},
      {"> \t", 52, 52 + 6.4f + 8},
      {"```\n```", 52, 52 + 16},
      {"---", 52, 52 + 12},
      {"\n", 52, 52 + 7.2f},
      {"![](https://example.com/a.png)", 52, 52 + 27.2f},
  };
  for (const auto& c : cases) {
    auto state = state_at(c.start);
    // The title is empty so that no title heading is added, which would move the cursor as well.
    for (const auto& block : parser::parse_markdown("", c.markdown)) {
      ASSERT_TRUE(layout_pdf_pages(state, fonts(), block)) << c.markdown;
    }
    EXPECT_EQ(state.pages.size(), 1u) << c.markdown;
    EXPECT_NEAR(state.cursor(), c.end, k_tolerance) << c.markdown;
  }
}

TEST_F(LayoutTest, HeadingTextStartsBelowItsSpaceBefore) {
  for (const auto& [markdown, top] :
       std::vector<std::pair<std::string, float>>{{"# Title", 60}, {"## Title", 62}}) {
    PdfLayoutState state;
    ASSERT_TRUE(layout_pdf_pages(state, fonts(), parser::parse_markdown("", markdown)[0]));
    const auto texts = ops_of<op::Text>(state);
    ASSERT_FALSE(texts.empty());
    // The baseline lies inside the line box that starts at `top`.
    EXPECT_LT(texts[0].y, to_pdf_y(top));
    // PDF y grows upwards, so a baseline below the top of the line box has the smaller y. For "#
    // Title" the box runs from 52 + 8 = 60 down to 60 + 40.8 = 100.8.
    EXPECT_GT(texts[0].y, to_pdf_y(top + (markdown[1] == '#' ? 30.6f : 40.8f)));
    ASSERT_EQ(state.outline.size(), 1u);
    EXPECT_EQ(state.outline[0].title, "Title");
  }
}

// At 780 a heading no longer fits, so the first one opens page 2, and its bookmark must name that
// page, counted from 1, instead of the page the cursor was on before. The heading without text
// gives no bookmark, which is why three headings leave two entries.
TEST_F(LayoutTest, HeadingsGiveBookmarksOnThePageTheyAreDrawnOn) {
  PdfLayoutState state = state_at(780);
  ASSERT_TRUE(layout_pdf_pages(state, fonts(), block::Heading{2, {plain("Moved")}}));
  ASSERT_TRUE(layout_pdf_pages(state, fonts(), block::Heading{1, {plain("")}}));
  // Bookmark titles are cut to 80 characters, so 20 of these 100 are dropped.
  const std::string long_title(100, 'x');
  ASSERT_TRUE(layout_pdf_pages(state, fonts(), block::Heading{3, {plain(long_title)}}));
  ASSERT_EQ(state.pages.size(), 2u);
  ASSERT_EQ(state.outline.size(), 2u);
  EXPECT_EQ(state.outline[0].page, 2u);
  EXPECT_EQ(state.outline[0].title, "Moved");
  EXPECT_EQ(state.outline[1].title, std::string(80, 'x'));
}

TEST_F(LayoutTest, KeepsATextTogetherUnlessItIsTallerThanAPage) {
  // About three lines at 16 pt.
  std::string three;
  // The text grows one word at a time, so the line count cannot jump past 3. Measuring with the
  // same font, size and width as the drawing call keeps the test independent of the font's exact
  // glyph widths.
  while (true) {
    three += "word ";
    TextBuffer probe(fonts(), 16, 27.2f, Wrap::Word, k_content_width, RichText{three, {}},
                     TextAttributes{pdf::k_sans_family, 400});
    if (probe.lines().size() == 3)
      break;
  }
  // Three lines need 81.6 pt and 760 + 81.6 = 841.6 is past the limit of 793.89. The whole text
  // moves on, leaving the first page empty, and ends at 52 + 81.6 = 133.6.
  auto state = state_at(760);
  ASSERT_TRUE(draw_text_runs(state, fonts(), {plain(three)}, 16, false, 0, k_content_width));
  EXPECT_EQ(state.pages.size(), 2u);
  EXPECT_TRUE(state.pages[0].ops.empty());
  EXPECT_NEAR(state.cursor(), 133.6f, k_tolerance);

  // Forty lines from the top of a fresh page: 27 fit, the rest go on.
  std::string forty;
  for (int i = 0; i < 40; ++i)
    forty += three + " ";
  TextBuffer measured(fonts(), 16, 27.2f, Wrap::Word, k_content_width, RichText{forty, {}},
                      TextAttributes{pdf::k_sans_family, 400});
  const std::size_t lines = measured.lines().size();
  ASSERT_GT(lines, 27u);
  PdfLayoutState tall;
  ASSERT_TRUE(draw_text_runs(tall, fonts(), {plain(forty)}, 16, false, 0, k_content_width));
  // Adding 26 before dividing rounds up: 54 lines give 80 / 27 = 2 pages, 55 lines give 81 / 27 =
  // 3. The 27 comes from 52 + 27 * 27.2 = 786.4, which fits, while a 28th line would end at 813.6.
  ASSERT_EQ(tall.pages.size(), (lines + 26) / 27);  // 27 lines of 27.2 pt fit below 52
  EXPECT_EQ(ops_of<op::Text>(tall.pages[0]).size(), 27u);
  EXPECT_FALSE(tall.pages[0].ops.empty());
  for (const auto& page : tall.pages) {
    for (const auto& text : ops_of<op::Text>(page))
      EXPECT_GE(text.y, to_pdf_y(k_bottom_limit));
  }
}

// Code wider than its line breaks between characters without a hyphen: every glyph drawn shows
// one character of the code, and the lines together hold all of it.
TEST_F(LayoutTest, BreaksCodeWithoutHyphens) {
  std::string word;
  // Twelve parts of 13 letters and a number make 170 characters without a space, so there is no
  // word boundary to break at.
  for (int i = 0; i < 12; ++i)
    word += "ledgerbalance" + std::to_string(i);
  const MarkdownBlock blocks[] = {
      block::CodeBlock{word},
      block::Paragraph{{plain("See "), InlineSpan{word, std::nullopt, false, true}}},
  };
  for (const auto& block : blocks) {
    PdfLayoutState state;
    ASSERT_TRUE(layout_pdf_pages(state, fonts(), block));
    std::string shown;
    const auto texts = ops_of<op::Text>(state);
    ASSERT_GT(texts.size(), 2u);
    // The code is ASCII, so one glyph per character means one glyph per byte. An inserted hyphen
    // would be a glyph more than the text has.
    for (const auto& text : texts) {
      EXPECT_EQ(text.glyphs.size(), text.text.size()) << text.text;
      shown += text.text;
    }
    // A substring search is used because the paragraph shows "See " before the code.
    EXPECT_NE(shown.find(word), std::string::npos) << shown;
  }
}

// The list starts at 7, so numbering that restarted at 1 would be caught. The marker and the
// item's text come out as one text operation, set in 12 pt from the left margin of 48.
TEST_F(LayoutTest, NumbersListsAsWrittenAndMarksBullets) {
  PdfLayoutState state;
  ASSERT_TRUE(layout_pdf_pages(state, fonts(), parser::parse_markdown("", "7. a\n8. b\n9. c")[0]));
  ASSERT_TRUE(layout_pdf_pages(state, fonts(), parser::parse_markdown("", "- x")[0]));
  std::vector<std::string> lines;
  for (const auto& text : ops_of<op::Text>(state))
    lines.push_back(text.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"7. a", "8. b", "9. c", "\u2022 x"}));
  EXPECT_NEAR(ops_of<op::Text>(state)[0].x, 48 + 12, k_tolerance);
}

// The bar is the last operation on the page and the fill colour just before it is its own. A quote
// holding only a space still gets a bar, 16 pt high instead of the 27.2 pt of one text line.
TEST_F(LayoutTest, PaintsTheQuoteBarAfterItsText) {
  for (const auto& [text, height] :
       std::vector<std::pair<std::string, float>>{{"quoted", 27.2f}, {" ", 16.0f}}) {
    PdfLayoutState state;
    ASSERT_TRUE(layout_pdf_pages(state, fonts(), block::Quote{{plain(text)}}));
    const auto& ops = state.pages[0].ops;
    ASSERT_FALSE(ops.empty());
    const auto* bar = std::get_if<op::Rect>(&ops.back());
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->filled);
    EXPECT_NEAR(bar->x, 48, k_tolerance);
    EXPECT_NEAR(bar->width, 3, k_tolerance);
    EXPECT_NEAR(bar->height, height, k_tolerance);
    EXPECT_EQ(std::get<op::SetFill>(ops[ops.size() - 2]).colour, rgb255(59, 130, 246));
  }
}

// An empty code block still paints a background and moves the cursor by 16 pt, from 52 to 68.
TEST_F(LayoutTest, CodeBlocksKeepTheirBackgroundOnTheFirstPage) {
  PdfLayoutState empty;
  ASSERT_TRUE(layout_pdf_pages(empty, fonts(), block::CodeBlock{""}));
  const auto background = ops_of<op::Rect>(empty);
  ASSERT_EQ(background.size(), 1u);
  EXPECT_NEAR(background[0].height, 24.5f, k_tolerance);
  EXPECT_NEAR(empty.cursor(), 68, k_tolerance);

  std::string code = "line 0";
  for (int i = 1; i < 100; ++i)
    code += "\nline " + std::to_string(i);
  // Taller than a page: it starts on a new page, where 40 lines of 18.125 pt fit below 58.
  auto state = state_at(300);
  ASSERT_TRUE(layout_pdf_pages(state, fonts(), block::CodeBlock{code}));
  // The page left at 300 stays empty, then 100 lines spread over three pages as 40, 40 and 20. On
  // the first of them 58 + 40 * 18.125 = 783 fits, while one more line would reach 801.125.
  ASSERT_EQ(state.pages.size(), 4u);
  EXPECT_TRUE(state.pages[0].ops.empty());
  // Dropping the empty page makes index 0 the page on which the code starts, which the checks
  // below rely on.
  state.pages.erase(state.pages.begin());
  EXPECT_EQ(ops_of<op::Text>(state.pages[0]).size(), 40u);
  const auto first = ops_of<op::Rect>(state.pages[0]);
  ASSERT_EQ(first.size(), 1u);
  // The background is cut at the bottom limit: 793.89 - 52 = 741.89. Its y is the lower edge, and
  // the pages that continue the block get no background.
  EXPECT_NEAR(first[0].height, 741.89f, k_tolerance);
  EXPECT_NEAR(first[0].y, to_pdf_y(k_bottom_limit), k_tolerance);
  EXPECT_TRUE(ops_of<op::Rect>(state.pages[1]).empty());
  const auto continued = ops_of<op::Text>(state.pages[1]);
  ASSERT_FALSE(continued.empty());
  // Continued lines keep the 8 pt inset from the margin: 48 + 8 = 56.
  EXPECT_NEAR(continued[0].x, 56, k_tolerance);
  std::size_t lines = 0;
  for (const auto& page : state.pages)
    lines += ops_of<op::Text>(page).size();
  EXPECT_EQ(lines, 100u);
  // Line text is the source line; the wide block wraps at any glyph.
  PdfLayoutState wide;
  ASSERT_TRUE(layout_pdf_pages(wide, fonts(), block::CodeBlock{std::string(100, 'x')}));
  EXPECT_EQ(ops_of<op::Text>(wide).size(), 2u);
}

// The header sets the number of columns: the row with five cells loses "4" and "5", and the row
// with one cell still gets three borders.
TEST_F(LayoutTest, TablesHaveTheHeaderWidthAndAtMost500Rows) {
  block::Table table{{"a", "b", "c"}, {{"1", "2", "3", "4", "5"}, {"only"}}, {}};
  PdfLayoutState state;
  ASSERT_TRUE(layout_pdf_pages(state, fonts(), table));
  const auto rects = ops_of<op::Rect>(state);
  ASSERT_EQ(rects.size(), 1u + 3 + 3 + 3);  // header background, three borders per row
  EXPECT_TRUE(rects[0].filled);
  EXPECT_NEAR(rects[0].width, 499.28f, k_tolerance);
  // Three equal columns are 499.28 / 3 = 166.43 pt wide, so the second starts at 48 + 166.43 =
  // 214.43 and its text 6 pt further in, at 220.43.
  EXPECT_NEAR(rects[1].width, 499.28f / 3, k_tolerance);
  EXPECT_NEAR(rects[2].x, 48 + 499.28f / 3, k_tolerance);
  std::vector<std::string> cells;
  for (const auto& text : ops_of<op::Text>(state))
    cells.push_back(text.text);
  EXPECT_EQ(cells, (std::vector<std::string>{"a", "b", "c", "1", "2", "3", "only"}));
  EXPECT_EQ(ops_of<op::SetFill>(state)[0].colour, rgb255(243, 244, 246));
  EXPECT_EQ(ops_of<op::SetStroke>(state)[0].colour, rgb255(209, 213, 219));
  EXPECT_NEAR(ops_of<op::Text>(state)[1].x, 48 + 499.28f / 3 + 6, k_tolerance);

  // With 600 rows the layout still succeeds but draws only 500 of them, which with the header cell
  // makes 501 texts.
  block::Table big{{"n"}, {}, {}};
  for (int i = 0; i < 600; ++i)
    big.rows.push_back({std::to_string(i)});
  PdfLayoutState many;
  ASSERT_TRUE(layout_pdf_pages(many, fonts(), big));
  EXPECT_EQ(ops_of<op::Text>(many).size(), 501u);

  // Without header cells there are no columns, so the table draws nothing, even though it has a
  // row, and leaves the cursor where it was.
  PdfLayoutState none;
  ASSERT_TRUE(layout_pdf_pages(none, fonts(), block::Table{{}, {{"x"}}, {}}));
  EXPECT_TRUE(none.pages[0].ops.empty());
  EXPECT_FLOAT_EQ(none.cursor(), 52);
}

TEST_F(LayoutTest, ARowTallerThanAPageContinuesOnTheNextPage) {
  std::string cell;
  for (int i = 0; i < 60; ++i)
    cell += "line" + std::to_string(i) + (i + 1 < 60 ? " " : "");
  // Sixty words that each fill a narrow column's line.
  block::Table table{{"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8"}, {{cell, "short"}}, {}};
  auto state = state_at(200);
  ASSERT_TRUE(layout_pdf_pages(state, fonts(), table));
  ASSERT_GE(state.pages.size(), 2u);
  std::string shown;
  for (const auto& page : state.pages) {
    // The space added after each text lets the search below look for "line5 " without matching
    // "line50".
    for (const auto& text : ops_of<op::Text>(page)) {
      EXPECT_GE(text.y, to_pdf_y(k_bottom_limit));
      shown += text.text + " ";
    }
    // Every page that holds part of the row frames it with the row's eight borders.
    std::size_t borders = 0;
    for (const auto& rect : ops_of<op::Rect>(page))
      borders += rect.filled ? 0 : 1;
    // A page without any part of the table counts zero borders and passes too. The filled header
    // background is left out of the count.
    EXPECT_EQ(borders % 8, 0u);
  }
  for (int i = 0; i < 60; ++i)
    EXPECT_NE(shown.find("line" + std::to_string(i) + " "), std::string::npos) << i;
  const auto last = ops_of<op::Text>(state.pages.back());
  ASSERT_FALSE(last.empty());
  EXPECT_GT(state.cursor(), 52 + 18);
}

// Only 3.89 pt are left at 790, so the rule moves to page 2. There it is drawn 4 pt below the top
// at 56, and the cursor ends at 52 + 12 = 64.
TEST_F(LayoutTest, RulesBreakBeforeTheBottom) {
  auto state = state_at(790);
  ASSERT_TRUE(layout_pdf_pages(state, fonts(), block::Rule{}));
  ASSERT_EQ(state.pages.size(), 2u);
  const auto lines = ops_of<op::Line>(state.pages[1]);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NEAR(lines[0].y1, to_pdf_y(56), k_tolerance);
  EXPECT_NEAR(lines[0].x1, 48, k_tolerance);
  EXPECT_NEAR(lines[0].x2, 547.28f, k_tolerance);
  EXPECT_NEAR(state.cursor(), 64, k_tolerance);
  EXPECT_FLOAT_EQ(ops_of<op::SetLineWidth>(state)[0].width, 0.7f);
}

// Pictures shrink to fit but do not grow: 1000 x 500 becomes 499.28 x 249.64, and 200 x 100 keeps
// its size. The tall one is limited to 733.89 pt, the room from 52 to 793.89 less the 8 pt gap
// after a picture, and its width shrinks by the same factor to about 48.93.
TEST_F(LayoutTest, PlacesPicturesWithinTheColumnAndThePage) {
  TempDir dir;
  write_file_text(dir.path() / "wide.png", png_bytes(1000, 500));
  write_file_text(dir.path() / "small.png", png_bytes(200, 100));
  write_file_text(dir.path() / "tall.png", png_bytes(200, 3000));
  write_file_text(dir.path() / "broken.png", "\x89PNG\r\n\x1a\nnot really");
  write_file_text(dir.path() / "refused.png", png_bytes(10, 10));
  struct Case {
    std::string src;
    float width;  // 0: nothing drawn
    float height;
  };
  const std::vector<Case> cases = {
      {"wide.png", 499.28f, 249.64f},
      {"small.png", 200, 100},
      {"tall.png", 200 * 733.89f / 3000, 733.89f},
      {(dir.path() / "small.png").string(), 200, 100},
      {"broken.png", 0, 0},
      {"missing.png", 0, 0},
      {"../small.png", 0, 0},
      {"HTTP://small.png", 0, 0},
      {"refused.png", 0, 0},
  };
  for (const auto& c : cases) {
    PdfLayoutState state;
    state.image_base_dir = dir.path();
    state.image_check = [](const std::filesystem::path& path) {
      return path.filename() != "refused.png";
    };
    ASSERT_TRUE(layout_pdf_pages(state, fonts(), block::Image{"", c.src})) << c.src;
    const auto images = ops_of<op::Image>(state);
    if (c.width == 0) {
      EXPECT_TRUE(images.empty()) << c.src;
      EXPECT_FLOAT_EQ(state.cursor(), 52) << c.src;
      continue;
    }
    ASSERT_EQ(images.size(), 1u) << c.src;
    // The operation holds only an index into the document's pictures and a scale, so the drawn
    // size has to be worked out from both.
    const auto& image = state.document.images[images[0].image];
    EXPECT_NEAR(image.width * images[0].scale, c.width, k_tolerance) << c.src;
    EXPECT_NEAR(image.height * images[0].scale, c.height, k_tolerance) << c.src;
    EXPECT_NEAR(images[0].x, 48, k_tolerance);
    EXPECT_NEAR(images[0].y, to_pdf_y(52) - c.height, k_tolerance) << c.src;
    EXPECT_NEAR(state.cursor(), 52 + c.height + 8, k_tolerance) << c.src;
  }

  // The state counts embedded pictures up to 40. The 41st is left out without an error.
  PdfLayoutState counted;
  counted.image_base_dir = dir.path();
  for (int i = 0; i < 41; ++i) {
    counted.cursor() = 52;  // keep everything on one page; only the count matters here
    ASSERT_TRUE(layout_pdf_pages(counted, fonts(), block::Image{"", "small.png"}));
  }
  EXPECT_EQ(ops_of<op::Image>(counted).size(), 40u);
  EXPECT_EQ(counted.embedded_images, 40u);
}

// The alt text stands in for a remote or data picture. Only when it is empty does the source
// appear, in the form "[image: ...]".
TEST_F(LayoutTest, RemotePicturesBecomeTheirText) {
  for (const auto& [image, text] : std::vector<std::pair<block::Image, std::string>>{
           {{"Logo", "https://x.y/a.png"}, "Logo"},
           {{"", "http://x.y/a.png"}, "[image: http://x.y/a.png]"},
           {{"", "data:image/png;base64,AAAA"}, "[image: data:image/png;base64,AAAA]"}}) {
    PdfLayoutState state;
    ASSERT_TRUE(layout_pdf_pages(state, fonts(), image));
    EXPECT_EQ(test_support::text_of(state.pages[0]), text);
  }
}

TEST_F(LayoutTest, AnUnreadablePictureFailsTheBlock) {
  // The kernel lets no one read a process's memory from offset 0: the file exists and reads
  // as a regular file, but its bytes cannot be read.
  PdfLayoutState state;
  // A failed read is reported as an error, unlike the damaged or missing pictures above, which are
  // skipped.
  const auto result = layout_pdf_pages(state, fonts(), block::Image{"", "/proc/self/mem"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Validation);
  // Only the start and end of the message are compared, because /proc/self leads to a directory
  // named after the process id, which differs from run to run.
  EXPECT_TRUE(result.error().text().starts_with("Failed to read image /proc/"))
      << result.error().text();
  EXPECT_TRUE(result.error().text().ends_with(": Input/output error")) << result.error().text();
}

TEST_F(LayoutTest, AnnotatesEachPartOfALinkOnItsOwnLine) {
  // A link whose text wraps over two lines, after plain text that repeats part of it.
  std::string before;
  // Words are added until "alpha" still fits on the first line and "beta", four glyphs, stands
  // alone on the second. Mixing long and short words makes the line length grow in uneven steps,
  // so such a break can be found. The repeated "alpha" would mislead a layout that looked for the
  // link by its text instead of its position.
  for (int i = 0; i < 400; ++i) {
    TextBuffer probe(fonts(), 16, 27.2f, Wrap::Word, k_content_width,
                     RichText{before + "alpha beta", {}}, TextAttributes{pdf::k_sans_family, 400});
    if (probe.lines().size() == 2 && probe.lines()[1].glyphs.size() == 4)
      break;
    before += i % 3 == 0 ? "alpha " : "x ";
  }
  std::string after(" and more text after it");
  for (int i = 0; i < 20; ++i)
    after += " filler words here";
  PdfLayoutState state;
  ASSERT_TRUE(draw_text_runs(
      state, fonts(), {plain(before), link("alpha beta", "https://example.com/x"), plain(after)},
      16, false, 0, k_content_width));
  const auto links = ops_of<op::Link>(state);
  // One link gives two annotations, one for each line it touches. The first box ends at 52 + 27.2
  // = 79.2 from the top and the second lies one line lower, at the left margin. Its width stays
  // below 100 because the words after "beta" are not part of it.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].uri, "https://example.com/x");
  EXPECT_GT(links[0].x, 100);  // after the plain words of the first line
  EXPECT_NEAR(links[1].x, 48, k_tolerance);
  EXPECT_NEAR(links[0].y - links[1].y, 27.2f, k_tolerance);
  EXPECT_NEAR(links[0].height, 27.2f, k_tolerance);
  EXPECT_NEAR(links[0].y, to_pdf_y(52 + 27.2f), k_tolerance);
  EXPECT_GE(links[1].width, 12);
  EXPECT_LT(links[1].width, 100);
  EXPECT_EQ(links[0].border_colour, (Rgb{0, 1, 1}));

  // Two links on one line keep separate boxes that do not overlap, and mailto targets are
  // annotated like web addresses.
  PdfLayoutState two;
  ASSERT_TRUE(draw_text_runs(
      two, fonts(), {link("one", "https://a.b/1"), plain(" and "), link("two", "mailto:x@y.z")}, 16,
      false, 0, k_content_width));
  const auto pair = ops_of<op::Link>(two);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_LT(pair[0].x + pair[0].width, pair[1].x);
}

TEST_F(LayoutTest, LeavesOtherLinksWithoutAnnotation) {
  for (const auto& target :
       {"ftp://x.y/z", "HTTPS://x.y", "#anchor", "http:/", "https:/", "guide.md", ""}) {
    PdfLayoutState state;
    ASSERT_TRUE(
        draw_text_runs(state, fonts(), {link("text", target)}, 16, false, 0, k_content_width));
    EXPECT_TRUE(ops_of<op::Link>(state).empty()) << target;
    EXPECT_EQ(test_support::text_of(state.pages[0]), "text");
  }
  // A link without text has no area to click on, so it gets no annotation even with a valid
  // target.
  PdfLayoutState empty;
  ASSERT_TRUE(draw_text_runs(empty, fonts(), {plain("x "), link("", "https://x.y")}, 16, false, 0,
                             k_content_width));
  EXPECT_TRUE(ops_of<op::Link>(empty).empty());
  EXPECT_TRUE(is_annotated_link("http://"));
}

// The first two calls share one face, so the document holds one font until the code span brings in
// a second. A change of face also splits a line: "mixed " and "code" are separate text operations.
TEST_F(LayoutTest, EmbedsEachFaceOncePerDocument) {
  PdfLayoutState state;
  ASSERT_TRUE(draw_text_runs(state, fonts(), {plain("first")}, 16, false, 0, k_content_width));
  ASSERT_TRUE(draw_text_runs(state, fonts(), {plain("second")}, 16, false, 0, k_content_width));
  EXPECT_EQ(state.document.fonts.size(), 1u);
  ASSERT_TRUE(draw_text_runs(state, fonts(),
                             {plain("mixed "), InlineSpan{"code", std::nullopt, false, true}}, 16,
                             false, 0, k_content_width));
  EXPECT_EQ(state.document.fonts.size(), 2u);
  const auto texts = ops_of<op::Text>(state);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2].text, "mixed ");
  EXPECT_EQ(texts[3].text, "code");
  EXPECT_NE(texts[2].font, texts[3].font);
  EXPECT_EQ(texts[0].fill, rgb255(17, 24, 39));
  EXPECT_NEAR(texts[0].x, 48, 0.5f);
  EXPECT_NEAR(texts[0].size, 16, k_tolerance);
}

// The operation keeps the text in reading order, so it can be compared with the input directly,
// and carries the backward flag for its direction.
TEST_F(LayoutTest, WritesRightToLeftTextInLogicalOrder) {
  PdfLayoutState state;
  const std::string arabic =
      "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
  ASSERT_TRUE(draw_text_runs(state, fonts(), {plain(arabic)}, 16, false, 0, k_content_width));
  EXPECT_EQ(test_support::text_of(state.pages[0]), arabic);
  const auto texts = ops_of<op::Text>(state);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].backward);
}

TEST_F(LayoutTest, ReportsFacesThatCannotBeEmbedded) {
  PdfLayoutState state;
  ASSERT_TRUE(draw_text_runs(state, fonts(), {plain("x")}, 16, false, 0, k_content_width));
  // Drawing a text first puts a real face into font_map. Its file combined with 4242 then reaches
  // the parse failure, while file 9999 already fails to load.
  const FaceId known = state.font_map.begin()->first;
  struct Case {
    FaceId face;
    fonts::FontErrors errors;
    std::string message;
  };
  // The same two failures are worded differently for body and footer, according to the error set
  // passed in.
  const std::vector<Case> cases = {
      {FaceId{9999, 0}, fonts::k_body_font_errors, "Unable to load a required PDF font"},
      {FaceId{known.file, 4242}, fonts::k_body_font_errors,
       "Failed to parse a TrueType font for PDF embedding"},
      {FaceId{9999, 0}, fonts::k_footer_font_errors, "Missing footer font"},
      {FaceId{known.file, 4242}, fonts::k_footer_font_errors, "Failed to parse footer font"},
  };
  for (const auto& c : cases) {
    const auto result = fonts::load_pdf_font(state, fonts(), c.face, c.errors);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "validation error: " + c.message);
  }
}

// The footer's operations are returned to the caller. Its baseline at y 26 lies below the body,
// whose lower limit is y 48.
TEST_F(LayoutTest, DrawsFootersBelowTheBody) {
  PdfLayoutState state;
  const auto ops = draw_page_footer(state, fonts(), "Quarterly report", 1, 3);
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);
  const auto& text = std::get<op::Text>(ops->front());
  EXPECT_EQ(text.text, "Quarterly report  \u00B7  Page 1 of 3");
  EXPECT_NEAR(text.x, 48, 0.5f);
  EXPECT_NEAR(text.y, 26, k_tolerance);
  EXPECT_NEAR(text.size, 9, k_tolerance);
  EXPECT_EQ(text.fill, rgb255(107, 114, 128));

  // The separator appears only with a title. Titles are cut to 48 characters, not bytes: "Đ" takes
  // two bytes but counts as one, so 47 more letters follow it. A title of one space is not empty,
  // hence the three spaces before the dot.
  EXPECT_EQ(footer_text("", 1, 3), "Page 1 of 3");
  EXPECT_EQ(footer_text(std::string(60, 'T'), 2, 9),
            std::string(48, 'T') + "  \u00B7  Page 2 of 9");
  EXPECT_EQ(footer_text("Đ" + std::string(59, 'x'), 1, 1),
            "Đ" + std::string(47, 'x') + "  \u00B7  Page 1 of 1");
  EXPECT_EQ(footer_text(" ", 1, 1), "   \u00B7  Page 1 of 1");
}

TEST(PdfFonts, ChoosesFamiliesByWritingSystem) {
  using fonts::AttributeRun;
  const auto run = [](std::string text, const char* family, int weight = 400) {
    return AttributeRun{std::move(text), TextAttributes{family, weight}};
  };
  struct Case {
    Spans spans;
    bool bold;
    std::vector<AttributeRun> runs;
  };
  // Han characters take their font from the rest of the text: PingFang SC alone, Hiragino Sans
  // once any span holds kana, Apple SD Gothic Neo beside Hangul. A comma and space stay in the
  // Thai run around them, but a digit starts a Noto Sans run. Code is monospace whatever its
  // script. Equal neighbouring spans are not merged, yet spans that are all empty leave one empty
  // run.
  const std::vector<Case> cases = {
      {{plain("Hello, 世界")}, false, {run("Hello, ", "Noto Sans"), run("世界", "PingFang SC")}},
      {{plain("Hello, 世界"), plain("です")},
       false,
       {run("Hello, ", "Noto Sans"), run("世界", "Hiragino Sans"), run("です", "Hiragino Sans")}},
      {{plain("한국 漢字")}, false, {run("한국 漢字", "Apple SD Gothic Neo")}},
      {{plain("สวัสดี, ครับ")}, false, {run("สวัสดี, ครับ", "Thonburi")}},
      {{plain("สวัสดี 1 ครับ")},
       false,
       {run("สวัสดี ", "Thonburi"), run("1 ", "Noto Sans"), run("ครับ", "Thonburi")}},
      {{plain(" مرحبا")}, false, {run(" ", "Noto Sans"), run("مرحبا", "Geeza Pro")}},
      {{plain("नमस्ते")}, false, {run("नमस्ते", "Kohinoor Devanagari")}},
      {{InlineSpan{"สวัสดี", std::nullopt, false, true}}, false, {run("สวัสดี", "monospace")}},
      {{InlineSpan{"b", std::nullopt, true, false}, plain("p")},
       false,
       {run("b", "Noto Sans", 700), run("p", "Noto Sans")}},
      {{plain("p")}, true, {run("p", "Noto Sans", 700)}},
      {{plain("a"), plain("b")}, false, {run("a", "Noto Sans"), run("b", "Noto Sans")}},
      {{plain(""), plain("")}, false, {run("", "Noto Sans")}},
      {{plain("")}, true, {run("", "Noto Sans", 700)}},
      {{plain("Tiếng Việt")}, false, {run("Tiếng Việt", "Noto Sans")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fonts::fallback_families(c.spans, 16, c.bold), c.runs) << c.spans[0].text;
  }
}

TEST(PdfText, CollectsRunsIntoOneString) {
  const std::vector<fonts::AttributeRun> runs = {
      {"ab", {"Noto Sans", 400}}, {"", {"x", 400}}, {"cde", {"monospace", 700}}};
  const auto rich = collect_span_text(runs);
  // Entries are half-open ranges into the joined text. The empty run keeps its own entry, 2 to 2,
  // so entries still match runs by index.
  EXPECT_EQ(rich.text, "abcde");
  ASSERT_EQ(rich.entries.size(), 3u);
  EXPECT_EQ(rich.entries[1].start, 2u);
  EXPECT_EQ(rich.entries[1].end, 2u);
  EXPECT_EQ(rich.entries[2].start, 2u);
  EXPECT_EQ(rich.entries[2].end, 5u);
  EXPECT_EQ(rich.entries[2].attributes.family, "monospace");
}

TEST(PdfImagePaths, ResolvesOnlyExistingFiles) {
  TempDir dir;
  write_file_text(dir.path() / "img" / "a.png", "x");
  std::filesystem::create_directories(dir.path() / "folder");
  // Expected paths are built on the canonical base, since the temporary directory may itself be
  // reached through a symbolic link.
  const auto base = std::filesystem::canonical(dir.path());
  struct Case {
    std::optional<std::filesystem::path> base;
    std::string src;
    std::optional<std::filesystem::path> expected;
  };
  // A ".." is refused even where the path leads back to an existing file, as in
  // "img/../img/a.png". Relative paths need a base, absolute ones do not, and folders do not count
  // as files. The last source is given its length of 11 because a plain literal would end at the
  // zero byte and name the existing picture.
  const std::vector<Case> cases = {
      {base, "img/a.png", base / "img" / "a.png"},
      {base, "./img/a.png", base / "img" / "a.png"},
      {base, (base / "img" / "a.png").string(), base / "img" / "a.png"},
      {std::nullopt, (base / "img" / "a.png").string(), base / "img" / "a.png"},
      {base, "../a.png", std::nullopt},
      {base, "img/../img/a.png", std::nullopt},
      {base, "a..b.png", std::nullopt},
      {std::nullopt, "img/a.png", std::nullopt},
      {base, "folder", std::nullopt},
      {base, (base / "folder").string(), std::nullopt},
      {base, "missing.png", std::nullopt},
      {base, std::string("img/a.png\0x", 11), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_image_path(c.base, c.src), c.expected) << c.src;
}

}  // namespace
}  // namespace zept::pdf::compiler
