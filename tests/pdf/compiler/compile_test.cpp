// The whole compilation, read back with real PDF readers: poppler's command-line tools and qpdf.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "pdf/compiler/markdown_to_pdf.hpp"
#include "pdf/compiler/pdf_test_support.hpp"
#include "support/file_text.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"

namespace zept::pdf::compiler {
namespace {

using testing_support::read_file_text;
using testing_support::run_shell;
using testing_support::TempDir;
using testing_support::write_file_text;

// Single quotes make the shell take the path as one word, spaces included. The path itself must
// not hold a single quote.
std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// Page 0 stands for the whole document; any positive page is passed as both first and last, so
// page 3 gives `-f 3 -l 3`.
std::string pdf_text(const std::filesystem::path& pdf, int page = 0) {
  const std::string pages =
      page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  // The `-` sends the text to standard output. Error messages are merged into it, so a reader's
  // complaint shows up in the text a failed check prints.
  return run_shell("pdftotext" + pages + " " + quoted(pdf) + " - 2>&1");
}

std::string pdf_info(const std::filesystem::path& pdf) {
  return run_shell("pdfinfo " + quoted(pdf) + " 2>&1");
}

// The font lines of pdffonts: name, type, encoding, embedded, subset, unicode.
std::vector<std::string> pdf_fonts(const std::filesystem::path& pdf) {
  const auto out = run_shell("pdffonts " + quoted(pdf) + " 2>&1");
  std::vector<std::string> lines;
  std::size_t start = 0;
  int line_no = 0;
  // The output is cut at newlines, and a last line without one is kept by taking the end of the
  // text as its end.
  while (start < out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos)
      end = out.size();
    // pdffonts prints a title row and a row of dashes first, so the first two lines are dropped
    // and an empty result means the file has no fonts.
    if (line_no++ >= 2)
      lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool qpdf_clean(const std::filesystem::path& pdf) {
  // The exit status is echoed, because run_shell hands back output. qpdf exits with 0 only when it
  // found neither errors nor warnings, so a mere warning also gives false.
  return run_shell("qpdf --check " + quoted(pdf) + " >/dev/null 2>&1; echo $?") == "0\n";
}

// Every dictionary object of the file, from qpdf's JSON form.
std::vector<nlohmann::json> pdf_objects(const std::filesystem::path& pdf) {
  const auto json = nlohmann::json::parse(run_shell("qpdf --json " + quoted(pdf)));
  std::vector<nlohmann::json> out;
  // The second element of the `qpdf` array maps object names to objects; the first one describes
  // the file. Streams are stored under `stream` instead of `value`, so this test leaves them out.
  for (const auto& [key, value] : json["qpdf"][1].items()) {
    if (value.contains("value") && value["value"].is_object())
      out.push_back(value["value"]);
  }
  return out;
}

std::vector<nlohmann::json> link_annotations(const std::filesystem::path& pdf) {
  std::vector<nlohmann::json> out;
  for (const auto& object : pdf_objects(pdf)) {
    // The empty default lets dictionaries without a /Subtype pass through as no match instead of
    // throwing.
    if (object.value("/Subtype", "") == "/Link")
      out.push_back(object);
  }
  return out;
}

// The text depends only on the count, so page numbers can be checked exactly. The numbering keeps
// the paragraphs apart, and the markup brings in bold and code faces.
std::string paragraphs(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += "Paragraph " + std::to_string(i) +
           " holds enough words to fill a line or two of the page, with **bold** words and "
           "`code` in it, so that pages fill at a steady pace.\n\n";
  }
  return out;
}

TEST(PdfCompiler, WritesTitledPagesWithFootersAndEmbeddedFonts) {
  TempDir dir;
  const auto path = dir.path() / "q.pdf";
  // Two-line paragraphs: ten fit below the title and the first heading, twelve on a page.
  std::string markdown = "## Summary\n\n" + paragraphs(20) + "## Details\n\n" + paragraphs(10);
  const auto compiled = compile_pdf_document("Quarterly report", markdown, path, dir.path());
  ASSERT_TRUE(compiled) << compiled.error().display();
  // Two pages hold at most 10 + 12 = 22 of the 30 paragraphs, and the Details heading takes room
  // as well, so a third page is needed and is enough.
  EXPECT_EQ(compiled->pages, 3u);
  EXPECT_FALSE(compiled->cut_at_page_limit);

  const auto info = pdf_info(path);
  EXPECT_NE(info.find("Title:           Quarterly report\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595.28 x 841.89 pts (A4)"), std::string::npos) << info;
  const auto fonts = pdf_fonts(path);
  ASSERT_FALSE(fonts.empty());
  // The three yes columns are checked together, with spaces around them, so a font that misses any
  // one of the properties fails.
  for (const auto& font : fonts) {
    EXPECT_NE(font.find(" yes yes yes "), std::string::npos) << font;  // embedded, subset, unicode
  }
  const auto first = pdf_text(path, 1);
  EXPECT_TRUE(first.starts_with("Quarterly report\nSummary\n")) << first;
  // pdftotext reads the footer's double spaces as one.
  EXPECT_NE(first.find("Quarterly report \u00B7 Page 1 of 3"), std::string::npos) << first;
  EXPECT_NE(pdf_text(path, 3).find("Quarterly report \u00B7 Page 3 of 3"), std::string::npos);
  EXPECT_TRUE(qpdf_clean(path));

  // Bookmarks for the title and the two headings, each on its page.
  const auto outline = run_shell("pdftohtml -xml -i -stdout " + quoted(path) +
                                 " | sed -n '/<outline>/,/<\\/outline>/p'");
  EXPECT_NE(outline.find("<item page=\"1\">Quarterly report</item>"), std::string::npos) << outline;
  EXPECT_NE(outline.find("<item page=\"1\">Summary</item>"), std::string::npos) << outline;
  // The page of Details is looked up in the text, not assumed, and is then compared with the page
  // its bookmark names.
  int details = 0;
  for (int page = 1; page <= 3; ++page) {
    // The added newline lets the heading match even when it is the first line of its page.
    const auto text = "\n" + pdf_text(path, page);
    if (text.find("\nDetails\n") != std::string::npos)
      details = page;
  }
  // A value of 0 would mean the heading was not found. Page 1 is excluded too, since a bookmark
  // there would not show that page numbers are tracked.
  ASSERT_GT(details, 1);
  EXPECT_NE(outline.find("<item page=\"" + std::to_string(details) + "\">Details</item>"),
            std::string::npos)
      << outline;
}

TEST(PdfCompiler, NamesUntitledDocumentsAndCutsLongTitles) {
  TempDir dir;
  const auto untitled = dir.path() / "u.pdf";
  ASSERT_TRUE(compile_pdf_document("", "Just text.", untitled, std::nullopt));
  // The fallback name goes only into the document properties. The exact page text below shows
  // neither a title line nor a title in the footer.
  EXPECT_NE(pdf_info(untitled).find("Title:           ZEPT Document\n"), std::string::npos);
  // The closing form feed is how pdftotext ends a page, so this compares the entire text of the
  // document.
  EXPECT_EQ(pdf_text(untitled), "Just text.\n\nPage 1 of 1\n\n\f");

  const auto spaces = dir.path() / "s.pdf";
  // Only an empty title gets the fallback. Three spaces are kept as they are and follow pdfinfo's
  // own padding after the label.
  ASSERT_TRUE(compile_pdf_document("   ", "x", spaces, std::nullopt));
  EXPECT_NE(pdf_info(spaces).find("Title:              \n"), std::string::npos) << pdf_info(spaces);

  const auto titled = dir.path() / "t.pdf";
  // The title is 60 characters long and the footer is expected to keep the first 48: the T and 47
  // of the x. The markdown is empty here, so a title alone is enough content.
  const std::string title = "T" + std::string(59, 'x');
  ASSERT_TRUE(compile_pdf_document(title, "", titled, std::nullopt));
  const auto text = pdf_text(titled);
  EXPECT_NE(text.find("T" + std::string(47, 'x') + " \u00B7 Page 1 of 1"), std::string::npos)
      << text;
}

TEST(PdfCompiler, KeepsEveryWritingSystemInTheTextLayer) {
  TempDir dir;
  const auto path = dir.path() / "scripts.pdf";
  const std::string vietnamese = "Tiếng Việt có dấu: ắ ằ ẳ ẵ ặ ơ ư đ Đ";
  const std::string markdown =
      vietnamese +
      "\n\n**Bold words**\n\nUse `inline code` here.\n\n```\nblock code\n```\n\n"
      "ภาษาไทยสวัสดีครับ\n\n中文测试文本\n\nمرحبا بالعالم\n\nनमस्ते दुनिया\n";
  ASSERT_TRUE(compile_pdf_document("", markdown, path, std::nullopt));
  const auto text = pdf_text(path);
  for (const std::string& expected :
       {vietnamese, std::string("Bold words"), std::string("Use inline code here."),
        std::string("block code"), std::string("ภาษาไทยสวัสดีครับ"), std::string("中文测试文本"),
        std::string("नमस्ते दुनिया")}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Arabic comes back in its order; pdftotext guesses word gaps inside the joined letters.
  std::string letters;
  // Spaces are dropped from the whole text, so the Arabic phrase searched for below is written
  // without its space as well.
  for (char c : text) {
    if (c != ' ')
      letters += c;
  }
  EXPECT_NE(letters.find("مرحبابالعالم"), std::string::npos) << text;
  // Each name ends in a newline, so a search that includes it matches the end of the name:
  // `+NotoSans-Regular` is not satisfied by a longer name. The plus sign follows the subset tag.
  std::string names;
  for (const auto& font : pdf_fonts(path))
    names += font.substr(0, font.find(' ')) + "\n";
  // Code takes whatever face the program's fonts give "monospace": DejaVu Sans Mono, or Noto Sans
  // Mono where that package is installed.
  EXPECT_TRUE(names.find("+DejaVuSansMono\n") != std::string::npos ||
              names.find("+NotoSansMono-Regular\n") != std::string::npos)
      << names;
  // The CJK entry has no newline because its full name goes on with a region and a weight, which
  // are left open.
  for (const auto* face : {"+NotoSans-Regular\n", "+NotoSans-Bold\n", "+NotoSansThai-Regular\n",
                           "+NotoSansCJK", "+NotoSansDevanagari-Regular\n"}) {
    EXPECT_NE(names.find(face), std::string::npos) << face << "\n" << names;
  }
  EXPECT_TRUE(qpdf_clean(path));
}

TEST(PdfCompiler, ShowsEveryBlockKind) {
  TempDir dir;
  write_file_text(dir.path() / "wide.png", test_support::png_bytes(1000, 500));
  write_file_text(dir.path() / "tall.png", test_support::png_bytes(200, 3000));
  std::string table = "| Name | Value |\n|---|---|\n";
  // The 600 rows exceed the 500 that are laid out, so the checks below expect row499 and no
  // row500.
  for (int i = 0; i < 600; ++i)
    table += "| row" + std::to_string(i) + " | v" + std::to_string(i) + " |\n";
  // The list starts at 7 to show that its numbering is kept. A web image is replaced by its alt
  // text, or by its address when it has none. The path that leads out of the folder adds no
  // picture, so three are expected in all.
  const std::string markdown =
      "7. seven\n8. eight\n9. nine\n\n- bullet\n\n> quoted words\n\n---\n\n![](wide.png)\n\n"
      "![](wide.png)\n\n![Logo](https://example.com/logo.png)\n\n![](https://example.com/x.png)\n\n"
      "![](../wide.png)\n\n![](tall.png)\n\n" +
      table;
  const auto path = dir.path() / "blocks.pdf";
  ASSERT_TRUE(compile_pdf_document("", markdown, path, dir.path()));
  const auto text = pdf_text(path);
  for (const char* expected :
       {"7. seven\n8. eight\n9. nine", "• bullet", "quoted words", "Logo",
        "[image: https://example.com/x.png]", "Name", "Value", "row0", "v499", "row499"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(text.find("row500"), std::string::npos);

  // Two copies of the wide picture and the tall one, drawn at most a page high.
  const auto images = run_shell("pdfimages -list " + quoted(path) + " | tail -n +3");
  std::vector<std::string> sizes;
  std::istringstream lines(images);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string page, num, type, width, height;
    fields >> page >> num >> type >> width >> height;
    std::string color, comp, bpc, enc, interp, object, id, xppi, yppi;
    // The columns are read in order, up to the vertical resolution, which is the last one needed.
    fields >> color >> comp >> bpc >> enc >> interp >> object >> id >> xppi >> yppi;
    // Other types, such as the separate mask of a transparent picture, are not counted.
    if (type == "image")
      sizes.push_back(width + "x" + height + "@" + yppi);
  }
  // The count is asserted, since the lines below index the list.
  ASSERT_EQ(sizes.size(), 3u) << images;
  // At 144 pixels per inch the picture is 500 pt wide and 250 pt high, as 1000 / 144 * 72 = 500.
  EXPECT_EQ(sizes[0], "1000x500@144");
  EXPECT_EQ(sizes[1], "1000x500@144");
  EXPECT_EQ(sizes[2], "200x3000@294") << images;  // 3000 pixels on 733.89 pt
  EXPECT_TRUE(qpdf_clean(path));
}

// The words of the pages as pdftotext places them, with their left and right edges.
struct PlacedWord {
  std::string text;
  double left = 0;
  double right = 0;
};

std::vector<PlacedWord> pdf_words(const std::filesystem::path& pdf) {
  // The -bbox form gives each word as an element with its box in points, counted from the left
  // edge of the page.
  const auto xhtml = run_shell("pdftotext -bbox " + quoted(pdf) + " - 2>&1");
  static const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
  std::vector<PlacedWord> out;
  // The iterator refers to the searched string instead of copying it, so the output is held in a
  // variable that outlives the loop.
  for (auto it = std::sregex_iterator(xhtml.begin(), xhtml.end(), word);
       it != std::sregex_iterator(); ++it) {
    // The groups come in the order left, right, text, while the struct starts with the text, hence
    // the order 3, 1, 2.
    out.push_back(PlacedWord{(*it)[3].str(), std::stod((*it)[1].str()), std::stod((*it)[2].str())});
  }
  return out;
}

// The result refers into the list given, so that list must outlive it. The match is on the whole
// word and the first one wins, so a test needs words that occur once. A missing word is reported
// as a failure, and the static empty word lets the test go on.
const PlacedWord& word_of(const std::vector<PlacedWord>& words, const std::string& text) {
  static const PlacedWord none{};
  for (const auto& word : words) {
    if (word.text == text)
      return word;
  }
  ADD_FAILURE() << "no word " << text;
  return none;
}

TEST(PdfCompiler, DrawsListsAndTablesAsWritten) {
  TempDir dir;
  const std::string markdown =
      "5. fifth\n6. sixth\n   - nested\n     1. deeper\n7. seventh\n\n"
      "| Item | Amount | Mark |\n|---|---:|:---:|\n| Rent | -1,200.00 | a |\n"
      "| Fee | 35.50 | bbbbbbbb |\n";
  const auto path = dir.path() / "written.pdf";
  ASSERT_TRUE(compile_pdf_document("", markdown, path, dir.path()));
  const auto text = pdf_text(path);
  // Plain text extraction drops the indentation, so this checks only markers and order. The
  // positions below check the levels.
  EXPECT_NE(text.find("5. fifth\n6. sixth\n• nested\n1. deeper\n7. seventh"), std::string::npos)
      << text;

  const auto words = pdf_words(path);
  // Each level of the list moves in; a sibling of the first level starts where it does.
  EXPECT_LT(word_of(words, "6.").left + 10, word_of(words, "•").left);
  // A step of more than 10 pt is asked for at each level, well above rounding differences.
  EXPECT_LT(word_of(words, "•").left + 10, word_of(words, "1.").left);
  // The item after the nested lists must return to the first level and go on counting at 7.
  EXPECT_NEAR(word_of(words, "7.").left, word_of(words, "5.").left, 0.5);
  // A right-aligned column lines its amounts up on the right, a centred one on the middle, and
  // a left one on the left.
  EXPECT_NEAR(word_of(words, "-1,200.00").right, word_of(words, "35.50").right, 0.5);
  // The header cell follows the alignment of its column, not a style of its own.
  EXPECT_NEAR(word_of(words, "Amount").right, word_of(words, "35.50").right, 0.5);
  // Equal right edges do not tell where the column lies. The distance from the first column shows
  // that the amounts are set well apart from it.
  EXPECT_GT(word_of(words, "-1,200.00").left - word_of(words, "Item").left, 180);
  // The words compared differ in width, so their middles can agree only if the text is really
  // centred; equal left edges would not do.
  const auto middle = [](const PlacedWord& w) { return (w.left + w.right) / 2; };
  EXPECT_NEAR(middle(word_of(words, "a")), middle(word_of(words, "bbbbbbbb")), 0.5);
  EXPECT_NEAR(middle(word_of(words, "Mark")), middle(word_of(words, "a")), 0.5);
  EXPECT_NEAR(word_of(words, "Rent").left, word_of(words, "Fee").left, 0.5);
}

TEST(PdfCompiler, WrapsLongCodeWithoutLosingAnyOfIt) {
  TempDir dir;
  // One word far wider than the page, in a code block and as a code span of a paragraph.
  std::string word;
  // Twelve repeats give 170 characters without a space: 12 * 13 letters and 14 digits. The layout
  // has to break inside the word.
  for (int i = 0; i < 12; ++i)
    word += "ledgerbalance" + std::to_string(i);
  const auto path = dir.path() / "code.pdf";
  ASSERT_TRUE(compile_pdf_document("", "```\n" + word + "\n```\n\nSee `" + word + "` here.", path,
                                   dir.path()));
  const auto text = pdf_text(path);
  // Neither the word nor the sentence holds a hyphen, so one found here would have been added at a
  // line break and would spoil copied code.
  EXPECT_EQ(text.find('-'), std::string::npos) << text;
  // Nothing is cut: both copies are there whole once the line breaks are taken out.
  std::string joined;
  for (const char c : text) {
    if (c != '\n')
      joined += c;
  }
  const auto first = joined.find(word);
  ASSERT_NE(first, std::string::npos) << text;
  // The second search starts behind the first copy, so one copy cannot be counted twice.
  EXPECT_NE(joined.find(word, first + word.size()), std::string::npos) << text;
}

TEST(PdfCompiler, ShowsATitleTheTextOpensWithOnce) {
  TempDir dir;
  // In the first case the heading equals the title and is shown once; in the second it only begins
  // with the title, so both must appear.
  const struct {
    std::string title;
    std::string markdown;
    std::string starts;
  } cases[] = {
      {"Ledger", "# Ledger\n\nThe month.", "Ledger\nThe month."},
      {"Ledger", "# Ledger of May\n\nThe month.", "Ledger\nLedger of May\nThe month."},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "titled.pdf";
    ASSERT_TRUE(compile_pdf_document(c.title, c.markdown, path, dir.path()));
    const auto text = pdf_text(path);
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    // The pattern includes the closing tag, so a bookmark for "Ledger of May" does not count. One
    // line is expected in both cases: with equal texts the title and the heading share a bookmark.
    const auto outline = run_shell("pdftohtml -xml -i -stdout " + quoted(path) +
                                   " | grep -c '<item page=\"1\">Ledger</item>'");
    EXPECT_EQ(outline, "1\n") << c.markdown;
  }
}

TEST(PdfCompiler, ContinuesATallTableRowOnTheNextPage) {
  TempDir dir;
  std::string cell;
  // Eight columns leave each one narrow, so every word takes its own line and the cell grows to 60
  // lines.
  for (int i = 0; i < 60; ++i)
    cell += "line" + std::to_string(i) + " ";
  // The row fills only two of the eight columns, so short rows are covered too.
  std::string markdown =
      "| A | B | C | D | E | F | G | H |\n|---|---|---|---|---|---|---|---|\n| " + cell + "| x |\n";
  const auto path = dir.path() / "row.pdf";
  const auto compiled = compile_pdf_document("", markdown, path, std::nullopt);
  ASSERT_TRUE(compiled);
  // The row cannot fit below the header, so it starts on the next page and goes on to a third.
  EXPECT_EQ(compiled->pages, 3u);
  const auto text = pdf_text(path);
  for (int i = 0; i < 60; ++i) {
    // The newline after the number keeps line5 from being found in line50, and it shows that the
    // word ends its line.
    EXPECT_NE(text.find("line" + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  // The first and last words pin the split: the row starts on page 2 and ends on page 3.
  EXPECT_NE(pdf_text(path, 2).find("line0\n"), std::string::npos);
  EXPECT_NE(pdf_text(path, 3).find("line59\n"), std::string::npos);
}

TEST(PdfCompiler, AnnotatesWebAndMailLinks) {
  TempDir dir;
  std::string lead;
  // Eight words in front push the link to the end of the line, so its own words have to wrap.
  for (int i = 0; i < 8; ++i)
    lead += "lead ";
  // The repeated plain words after the link must not become clickable. The last line holds links
  // that get no annotation: other schemes, an upper-case scheme, an anchor, an address without a
  // host, and a link with no text.
  const std::string markdown =
      lead +
      "[a link whose words wrap onto the next line](https://example.com/wrapped) and then "
      "plain words that say a link whose words wrap again.\n\n"
      "[one](https://a.example/1) and [two](mailto:x@example.com)\n\n"
      "[f](ftp://x.y) [u](HTTPS://x.y) [h](#anchor) [s](http:/) [](https://x.y)\n";
  const auto path = dir.path() / "links.pdf";
  ASSERT_TRUE(compile_pdf_document("", markdown, path, std::nullopt));
  const auto links = link_annotations(path);
  // The wrapped link needs one annotation for each of its two lines, and the web and mail links
  // add one each: 2 + 1 + 1 = 4.
  ASSERT_EQ(links.size(), 4u);
  std::vector<std::string> uris;
  for (const auto& link : links) {
    // qpdf's JSON marks a text string with `u:`, which is why the expected addresses carry that
    // prefix.
    uris.push_back(link["/A"]["/URI"].get<std::string>());
    // The third number is the border width, so each link has a visible frame of 1 pt; /C below
    // colours it cyan.
    EXPECT_EQ(link["/Border"], nlohmann::json::parse("[0, 0, 1]"));
    EXPECT_EQ(link["/C"], nlohmann::json::parse("[0, 1, 1]"));
    EXPECT_EQ(link["/H"], "/I");
    // A /BS entry would take precedence over /Border in a PDF reader, so it has to be absent for
    // the border above to count.
    EXPECT_FALSE(link.contains("/BS"));
  }
  // The objects come in file order, which need not be reading order, so the addresses are sorted
  // before they are compared.
  std::sort(uris.begin(), uris.end());
  EXPECT_EQ(uris,
            (std::vector<std::string>{"u:https://a.example/1", "u:https://example.com/wrapped",
                                      "u:https://example.com/wrapped", "u:mailto:x@example.com"}));
  // Four different rectangles show that the two parts of the wrapped link each cover their own
  // line instead of repeating one box.
  std::set<std::string> rects;
  for (const auto& link : links)
    rects.insert(link["/Rect"].dump());
  EXPECT_EQ(rects.size(), 4u);
  EXPECT_TRUE(qpdf_clean(path));
}

TEST(PdfCompiler, CutsTheTextAtItsCharacterLimit) {
  TempDir dir;
  // 400,000 characters, most of them in table rows past the 500th, which are parsed but never
  // laid out, so the limit is reached without hundreds of pages. The long rows are written in a
  // three-byte script: characters are counted, not bytes.
  std::string whole = "| h |\n|---|\n";
  for (int i = 0; i < 500; ++i)
    whole += "| x |\n";
  const std::string row_start = "| ";
  // Each row adds 2 + 990 + 3 = 995 characters, and a row is added only while more than 1000 are
  // left, so the loop cannot pass the limit.
  while (text::char_count(whole) + 1000 < k_max_markdown_chars) {
    whole += row_start;
    for (int i = 0; i < 990; ++i)
      whole += "\u0E01";
    whole += " |\n";
  }
  // The rest is filled one character at a time to land exactly on the limit, which the assertion
  // below confirms.
  while (text::char_count(whole) < k_max_markdown_chars)
    whole += "\u0E01";
  ASSERT_EQ(text::char_count(whole), k_max_markdown_chars);

  const auto whole_path = dir.path() / "whole.pdf";
  const auto kept = compile_pdf_document("", whole, whole_path, std::nullopt);
  ASSERT_TRUE(kept) << kept.error().display();
  // Text of exactly the limit is kept whole, without the notice; one more character, in the second
  // document, brings it.
  EXPECT_EQ(pdf_text(whole_path).find("[Document truncated"), std::string::npos);

  const auto cut_path = dir.path() / "cut.pdf";
  const auto cut = compile_pdf_document("", whole + "\u0E01", cut_path, std::nullopt);
  ASSERT_TRUE(cut);
  // The notice is looked for on the last page only, since it has to close the document.
  const auto last = pdf_text(cut_path, static_cast<int>(cut->pages));
  EXPECT_NE(last.find("[Document truncated for PDF size limits]"), std::string::npos) << last;
  std::string names;
  for (const auto& font : pdf_fonts(cut_path))
    names += font + "\n";
  // The space ends the name column, so a longer name such as a bold italic face would not match.
  EXPECT_NE(names.find("+NotoSans-Bold "), std::string::npos) << names;
}

TEST(PdfCompiler, StopsAtTwoHundredPages) {
  TempDir dir;
  // Rules fill pages cheaply: 12 pt each, 61 to a page, so 15,500 would take 255 pages.
  std::string rules;
  for (int i = 0; i < 15'500; ++i)
    rules += "---\n";
  const auto path = dir.path() / "long.pdf";
  // One heading comes before the rules and one after them, so the second lies beyond the last page
  // that is kept.
  const auto capped =
      compile_pdf_document("", "# Start\n" + rules + "# Late heading\n", path, std::nullopt);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->pages, 200u);
  EXPECT_TRUE(capped->cut_at_page_limit);
  EXPECT_NE(pdf_info(path).find("Pages:           200\n"), std::string::npos);
  // The footer total must be the number of pages written, not the 255 the text would have needed.
  EXPECT_NE(pdf_text(path, 200).find("Page 200 of 200"), std::string::npos);
  const auto outline = run_shell("pdftohtml -xml -i -stdout " + quoted(path) + " | grep '<item'");
  // Only Start is listed: a heading that was cut off must not leave a bookmark without a page to
  // point to.
  EXPECT_EQ(outline, "<item page=\"1\">Start</item>\n");

  const auto short_path = dir.path() / "short.pdf";
  // A thousand blank lines take no room, so this document must not be reported as cut.
  const auto whole =
      compile_pdf_document("", std::string(1000, '\n') + "x", short_path, std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->cut_at_page_limit);
}

// The text engine gives one line for a paragraph of some hundred thousand bytes; the compiler
// lays such a paragraph out in pieces, so no line of it is lost.
TEST(PdfCompiler, LaysOutAVeryLongParagraphWhole) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 10'000; ++i)
    lines += "line " + std::to_string(i) + " of the long paragraph\n";
  // The 10,000 lines come to 318,890 bytes. That is long enough for the case described above and
  // still under the 400,000 characters at which text is cut.
  ASSERT_GT(lines.size(), 300'000u);
  const auto path = dir.path() / "paragraph.pdf";
  const auto compiled = compile_pdf_document("", lines, path, std::nullopt);
  ASSERT_TRUE(compiled) << compiled.error().display();
  EXPECT_FALSE(compiled->cut_at_page_limit);
  EXPECT_GT(compiled->pages, 150u);
  const auto text = pdf_text(path);
  // One line each from the start, the middle and the end is checked, so a loss in a later piece is
  // noticed.
  for (const char* kept : {"line 0 of", "line 5000 of", "line 9999 of the long paragraph"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  // The pieces follow each other: no page but the last is left half empty.
  EXPECT_NE(pdf_text(path, static_cast<int>(compiled->pages) - 1).find("line"), std::string::npos);
}

// A paragraph of tens of thousands of bold words is laid out in pieces too, and whole.
TEST(PdfCompiler, LaysOutAParagraphOfManyBoldSpansWhole) {
  TempDir dir;
  std::string paragraph;
  // Each word takes 6 characters, so the text has 66,000 * 6 + 16 = 396,016. The assertion below
  // keeps it under 400,000, so the last word is not cut off.
  for (int i = 0; i < 66'000; ++i)
    paragraph += "**a** ";
  paragraph += "**lastboldword**";
  ASSERT_LT(paragraph.size(), 400'000u);
  const auto path = dir.path() / "bold.pdf";
  const auto compiled = compile_pdf_document("", paragraph, path, std::nullopt);
  ASSERT_TRUE(compiled) << compiled.error().display();
  EXPECT_FALSE(compiled->cut_at_page_limit);
  EXPECT_GT(compiled->pages, 40u);
  // The closing word occurs once, so finding it on the last page shows that the layout reached the
  // end of the paragraph.
  EXPECT_NE(pdf_text(path, static_cast<int>(compiled->pages)).find("lastboldword"),
            std::string::npos);
}

TEST(PdfCompiler, FailsWithoutWritingAnything) {
  TempDir dir;
  const auto path = dir.path() / "x.pdf";
  // Title and text are both blank here. Either one alone would be enough, as the tests with an
  // empty title or an empty text show.
  const auto empty = compile_pdf_document(" ", " \n ", path, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "validation error: PDF content is empty");
  EXPECT_FALSE(std::filesystem::exists(path));

  // The earlier content lets the check below tell whether a failed compilation touched the file.
  write_file_text(path, "old");
  // On Linux this file exists and can be opened, but reading from its start fails. That gives a
  // real read error, which must stop the compilation instead of leaving a gap in the document.
  const auto unreadable = compile_pdf_document("", "![](/proc/self/mem)", path, std::nullopt);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(
      unreadable.error().display().starts_with("validation error: Failed to read image /proc/"));
  EXPECT_TRUE(read_file_text(path) == "old");

  const auto folder = compile_pdf_document("", "x", dir.path(), std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(),
            "validation error: Failed to save PDF " + dir.path().string() + ": Is a directory");

  // Neither out nor sub exists yet, so the compiler has to create the parent folders.
  const auto nested = dir.path() / "out" / "sub" / "report.pdf";
  ASSERT_TRUE(compile_pdf_document("", "x", nested, std::nullopt));
  EXPECT_TRUE(qpdf_clean(nested));

  // A plain file stands where a folder is needed, so the parent cannot be made. This error has the
  // kind Plain, and only the kind is checked.
  write_file_text(dir.path() / "file", "x");
  const auto blocked = compile_pdf_document("", "x", dir.path() / "file" / "a.pdf", std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Plain);
}

// Run as a child under a file-size limit by the test below.
TEST(PdfCompiler, WriteUnderFileSizeLimit) {
  // The variable is both the switch and the target path. In a normal run it is unset and the test
  // skips itself, because the limit would stay in force for every later test of the process.
  const char* target = std::getenv("ZEPT_PDF_LIMITED_TARGET");
  if (target == nullptr)
    GTEST_SKIP() << "run by FailedWriteKeepsTheOldFile";
  // The font system is made first, since its built-in faces are in-memory files that count
  // against the limit too.
  ASSERT_TRUE(PdfFontSystemLock::acquire());
  // By default this signal ends the process when a write passes the limit. Once it is ignored, the
  // write returns an error that the compiler can report.
  std::signal(SIGXFSZ, SIG_IGN);
  // The soft and hard limits are both 8 KiB. The forty paragraphs with their embedded fonts need
  // more than that.
  const rlimit limit{8 * 1024, 8 * 1024};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto result = compile_pdf_document("", paragraphs(40), target, std::nullopt);
  ASSERT_FALSE(result);
  // The parent test searches the child's output for this marker, so the two texts must change
  // together.
  std::printf("ERROR=%s\n", result.error().display().c_str());
}

TEST(PdfCompiler, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir.path() / "good.pdf";
  ASSERT_TRUE(compile_pdf_document("", "Small and good.", path, std::nullopt));
  const auto before = read_file_text(path);
  // A one-line document fits under the limit, so the child's failure comes from the size of its
  // own document.
  ASSERT_LT(before.size(), 8u * 1024);
  // The shell starts this same test program again, filtered to the one test above. The process
  // number is written out because /proc/self would mean the shell's own process by then. The
  // variable is set for that command alone.
  const auto out =
      run_shell("ZEPT_PDF_LIMITED_TARGET=" + quoted(path) + " /proc/" + std::to_string(getpid()) +
                "/exe" + " --gtest_filter=PdfCompiler.WriteUnderFileSizeLimit 2>&1");
  EXPECT_NE(out.find("ERROR=validation error: Failed to save PDF " + path.string() + ": "),
            std::string::npos)
      << out;
  // The files are compared inside EXPECT_TRUE so that a failure does not print the bytes of two
  // PDFs.
  EXPECT_TRUE(read_file_text(path) == before);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files;
  // Only the old file may remain: a partly written or temporary file left behind would raise the
  // count.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace zept::pdf::compiler
