/*
 * Turns a file on disk into a preview model, choosing the way by the file's extension. Word
 * documents and presentations go either through an extractor for the binary format or through an
 * opened zip archive, and what comes out is moved into the model. Spreadsheets split into
 * workbooks, read by the office reader, and delimited text, which is read whole, checked as UTF-8
 * and then parsed. Read and extraction errors go back to the caller as a failed result.
 */
#include "documents/previews.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/adapters/office/docx_text.hpp"
#include "documents/adapters/office/legacy_text.hpp"
#include "documents/adapters/office/pptx_text.hpp"
#include "documents/adapters/office/workbook_file.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::documents {

namespace {

constexpr std::size_t k_workbook_rows = 5000;

// The file as UTF-8 text; `what` names it in the error ("TSV", "CSV").
Result<std::string> read_delimited_text(const std::filesystem::path& path, std::string_view what) {
  auto text = files::read_regular_file(path);
  if (!text)
    return fail(
        AppError::storage("Failed to read " + std::string(what) + " file: " + text.error().text()));
  if (!zept::text::is_valid_utf8(*text)) {
    return fail(AppError::storage("Failed to read " + std::string(what) +
                                  " file: stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

}  // namespace

Result<models::DocxPreview> build_docx_preview(const PreviewFile& file) {
  office::DocxContent content;
  // Only a doc file takes the binary way; a path whose extension has no reader is handled as a zip
  // package too.
  if (reader_for(file.path) == DocumentReader::WordBinary) {
    content = ZEPT_TRY(office::extract_doc_text(file.path));
  } else {
    auto archive = ZEPT_TRY(office::open_zip_file(file.path, "Invalid docx archive: "));
    content = ZEPT_TRY(office::extract_docx_text(archive));
  }
  // The counts are the extractor's own and are not taken again after the trim.
  return models::DocxPreview{
      .filename = file.filename,
      .markdown_content = std::string(zept::text::trim_unicode(content.text)),
      .word_count = content.word_count,
      .paragraph_count = content.paragraph_count,
  };
}

Result<models::PresentationPreview> build_presentation_preview(const PreviewFile& file) {
  office::PresentationContent content;
  if (reader_for(file.path) == DocumentReader::PresentationBinary) {
    content = ZEPT_TRY(office::extract_ppt_text(file.path));
  } else {
    auto archive = ZEPT_TRY(office::open_zip_file(file.path, "Invalid pptx archive: "));
    // Returns the content directly, unlike the Word extractor, so on this way only opening the
    // archive can fail.
    content = office::extract_pptx_text(archive);
  }
  std::vector<models::SlidePreview> slides;
  for (auto& slide : content.slides) {
    slides.push_back(models::make_slide_preview(slide.slide_number, std::move(slide.title),
                                                std::move(slide.bullet_points)));
  }
  return models::make_presentation_preview(file.filename, std::move(slides));
}

}  // namespace zept::documents

namespace zept::documents {

models::SpreadsheetPreview build_delimited_preview(std::string_view text, std::string filename,
                                                   char delimiter) {
  std::vector<adapters::CsvRow> rows = adapters::parse_csv(text, delimiter, std::nullopt);
  // A row of only empty texts (a line of delimiters) is no row here.
  std::erase_if(rows, [](const adapters::CsvRow& row) {
    return std::all_of(row.begin(), row.end(),
                       [](const std::string& cell) { return cell.empty(); });
  });
  models::SheetPreview sheet;
  sheet.name = "Sheet 1";
  if (!rows.empty()) {
    sheet.headers = std::move(rows.front());
    // Starts at the second row because the first has just been moved into the headers. With a
    // header alone the range is empty and the sheet has no data rows.
    sheet.rows.assign(std::make_move_iterator(rows.begin() + 1),
                      std::make_move_iterator(rows.end()));
  }
  sheet.total_rows = sheet.rows.size();
  // The header alone sets the width; a longer data row keeps its cells but does not raise this
  // count.
  sheet.total_cols = sheet.headers.size();
  models::SpreadsheetPreview preview;
  preview.filename = std::move(filename);
  preview.format = delimiter == '\t' ? "tsv" : "csv";
  preview.sheets.push_back(std::move(sheet));
  return preview;
}

Result<models::SpreadsheetPreview> build_workbook_preview(const PreviewFile& file) {
  office::Workbook workbook =
      ZEPT_TRY(office::read_workbook_file(file.path, k_workbook_rows, "Invalid xlsx archive: "));
  models::SpreadsheetPreview preview;
  preview.filename = file.filename;
  preview.format = workbook.format;
  for (auto& sheet : workbook.sheets) {
    models::SheetPreview out;
    out.name = std::move(sheet.name);
    // The reader counts the header row among the sheet's rows; the preview counts data rows.
    const std::uint64_t header_rows = sheet.headers.empty() ? 0 : 1;
    // The comparison keeps the unsigned subtraction from wrapping: a header with a total of 0 or 1
    // gives 0 data rows.
    const std::uint64_t data_rows =
        sheet.total_rows > header_rows ? sheet.total_rows - header_rows : 0;
    // Never reports fewer rows than are handed over: a header, a total of 3 and 3 rows read give 2
    // by subtraction, but 3 here.
    out.total_rows = std::max<std::uint64_t>(data_rows, sheet.rows.size());
    // Must come before the moves below, which empty both vectors. Only the first data row is
    // compared with the header: 3 headers over a first row of 5 cells give 5.
    out.total_cols = sheet.rows.empty() ? sheet.headers.size()
                                        : std::max(sheet.headers.size(), sheet.rows.front().size());
    out.headers = std::move(sheet.headers);
    out.rows = std::move(sheet.rows);
    preview.sheets.push_back(std::move(out));
  }
  // A workbook without sheets still yields one empty sheet, so callers can count on a first one.
  if (preview.sheets.empty())
    preview.sheets.push_back(models::SheetPreview{.name = "Sheet 1"});
  return preview;
}

Result<models::SpreadsheetPreview> build_spreadsheet_preview(const PreviewFile& file) {
  if (family_for(file.path) == DocumentFamily::Spreadsheet)
    return build_workbook_preview(file);
  if (adapters::lower_text_extension(file.path) == "tsv") {
    const std::string text = ZEPT_TRY(read_delimited_text(file.path, "TSV"));
    return build_delimited_preview(text, file.filename, '\t');
  }
  const std::string text = ZEPT_TRY(read_delimited_text(file.path, "CSV"));
  // The comma wins as soon as one appears anywhere, even inside quotes: "a;b" splits at
  // semicolons, while "a;b" followed by "1,5;2" splits at commas.
  const bool semicolons =
      text.find(';') != std::string::npos && text.find(',') == std::string::npos;
  return build_delimited_preview(text, file.filename, semicolons ? ';' : ',');
}

}  // namespace zept::documents
