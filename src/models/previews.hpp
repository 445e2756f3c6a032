#pragma once

// The previews of spreadsheets, presentations and word-processor documents that the front end
// shows inside the application. They are only written; no member is ever null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"

namespace zept::models {

using json::field;

struct SheetPreview {
  std::string name{};
  std::vector<std::string> headers{};
  // Every cell as text, numbers and dates included.
  std::vector<std::vector<std::string>> rows{};
  std::uint64_t total_rows = 0;
  std::uint64_t total_cols = 0;

  static constexpr std::string_view k_name = "SheetPreview";
  static constexpr auto k_fields = std::make_tuple(
      field("name", &SheetPreview::name), field("headers", &SheetPreview::headers),
      field("rows", &SheetPreview::rows), field("totalRows", &SheetPreview::total_rows),
      field("totalCols", &SheetPreview::total_cols));
};

struct SpreadsheetPreview {
  std::string filename{};
  // "csv", "tsv", "xlsx", or the lower-case extension of an xls, xlsb or ods workbook.
  std::string format{};
  std::vector<SheetPreview> sheets{};

  static constexpr std::string_view k_name = "SpreadsheetPreview";
  static constexpr auto k_fields = std::make_tuple(field("filename", &SpreadsheetPreview::filename),
                                                   field("format", &SpreadsheetPreview::format),
                                                   field("sheets", &SpreadsheetPreview::sheets));
};

struct SlidePreview {
  std::uint64_t slide_number = 0;
  std::string title{};
  std::vector<std::string> bullet_points{};
  std::string raw_text{};

  static constexpr std::string_view k_name = "SlidePreview";
  static constexpr auto k_fields = std::make_tuple(
      field("slideNumber", &SlidePreview::slide_number), field("title", &SlidePreview::title),
      field("bulletPoints", &SlidePreview::bullet_points),
      field("rawText", &SlidePreview::raw_text));
};

struct PresentationPreview {
  std::string filename{};
  std::uint64_t total_slides = 0;
  std::vector<SlidePreview> slides{};

  static constexpr std::string_view k_name = "PresentationPreview";
  static constexpr auto k_fields =
      std::make_tuple(field("filename", &PresentationPreview::filename),
                      field("totalSlides", &PresentationPreview::total_slides),
                      field("slides", &PresentationPreview::slides));
};

struct DocxPreview {
  std::string filename{};
  std::string markdown_content{};
  std::uint64_t word_count = 0;
  std::uint64_t paragraph_count = 0;

  static constexpr std::string_view k_name = "DocxPreview";
  static constexpr auto k_fields =
      std::make_tuple(field("filename", &DocxPreview::filename),
                      field("markdownContent", &DocxPreview::markdown_content),
                      field("wordCount", &DocxPreview::word_count),
                      field("paragraphCount", &DocxPreview::paragraph_count));
};

// A slide as the front end expects it: "Slide <n>" when it has no title, and the bullet points
// joined by line feeds as its raw text.
SlidePreview make_slide_preview(std::uint64_t slide_number, std::optional<std::string> title,
                                std::vector<std::string> bullet_points);

// A presentation whose slide count matches its slides; one without slides shows a single
// placeholder slide titled "Empty Presentation".
PresentationPreview make_presentation_preview(std::string filename,
                                              std::vector<SlidePreview> slides);

}  // namespace zept::models
