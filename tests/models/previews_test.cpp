/*
 * Checks the JSON text written for spreadsheet, presentation and document previews, comparing it
 * in full so that member names and order are fixed. Slides and presentations are built through
 * make_slide_preview and make_presentation_preview, which fill in default titles, the joined text
 * and the slide count before anything is written.
 */
#include "models/previews.hpp"

#include <gtest/gtest.h>

namespace zept::models {
namespace {

// The row without cells must stay as [] so that later rows keep their positions. The second sheet
// sets only its name and shows that the remaining fields default to empty lists and zeros.
TEST(SpreadsheetPreviewJson, WritesCellsAsTextAndEmptyRowsAsArrays) {
  SpreadsheetPreview preview{.filename = "budget.xlsx",
                             .format = "xlsx",
                             .sheets = {{.name = "Q1",
                                         .headers = {"Item", "Cost"},
                                         .rows = {{"Rent", "1200"}, {}},
                                         .total_rows = 500,
                                         .total_cols = 2},
                                        {.name = "Empty"}}};
  EXPECT_EQ(json::to_json_text(preview),
            R"({"filename":"budget.xlsx","format":"xlsx","sheets":[{"name":"Q1",)"
            R"("headers":["Item","Cost"],"rows":[["Rent","1200"],[]],"totalRows":500,)"
            R"("totalCols":2},{"name":"Empty","headers":[],"rows":[],"totalRows":0,)"
            R"("totalCols":0}]})");
}

TEST(PresentationPreviewJson, JoinsBulletsAndShowsAPlaceholderForNoSlides) {
  auto slides = std::vector<SlidePreview>{make_slide_preview(1, "Intro", {"one"}),
                                          make_slide_preview(2, std::nullopt, {"a", "b", "c"}),
                                          make_slide_preview(3, "", {})};
  EXPECT_EQ(slides[0].raw_text, "one");
  // Only an absent title gets the numbered default; the empty title of slide 3 is kept as it is.
  EXPECT_EQ(slides[1].title, "Slide 2");
  EXPECT_EQ(slides[1].raw_text, "a\nb\nc");
  EXPECT_EQ(slides[2].title, "");
  EXPECT_EQ(slides[2].raw_text, "");

  EXPECT_EQ(json::to_json_text(make_presentation_preview("deck.pptx", {slides[1]})),
            R"({"filename":"deck.pptx","totalSlides":1,"slides":[{"slideNumber":2,)"
            R"("title":"Slide 2","bulletPoints":["a","b","c"],"rawText":"a\nb\nc"}]})");
  // With no slides, one placeholder is put in, so totalSlides is 1 and not 0.
  EXPECT_EQ(json::to_json_text(make_presentation_preview("presentation.pptx", {})),
            R"({"filename":"presentation.pptx","totalSlides":1,"slides":[{"slideNumber":1,)"
            R"("title":"Empty Presentation","bulletPoints":[],"rawText":""}]})");
}

TEST(DocxPreviewJson, WritesItsCounts) {
  // The accented letter is written as its two UTF-8 bytes, C3 AD, and not as an escape, while the
  // line breaks are escaped.
  DocxPreview preview{.filename = "document.docx",
                      .markdown_content = "# T\u00edtulo\n\nText",
                      .word_count = 2,
                      .paragraph_count = 2};
  EXPECT_EQ(json::to_json_text(preview),
            "{\"filename\":\"document.docx\",\"markdownContent\":\"# T\xC3\xADtulo\\n\\nText\","
            "\"wordCount\":2,\"paragraphCount\":2}");
}

}  // namespace
}  // namespace zept::models
