/*
 * Recovers text from the older binary Word and PowerPoint files without parsing their records.
 * Both extract functions load one named stream from the compound file through read_main_stream()
 * and hand its bytes to a scan, which collects readable characters into a buffer and flushes it at
 * each line end and once more after the last byte. Short pieces are dropped as likely noise. The
 * scans cannot fail, so errors come only from loading the stream.
 */
#include "documents/adapters/office/legacy_text.hpp"

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/adapters/office/compound_file.hpp"

namespace zept::context::office {

namespace {

constexpr std::string_view k_doc_notice = "(legacy .doc file contained no extractable text)";
constexpr std::string_view k_doc_warning = "Legacy .doc format extracted via binary text stream";
constexpr std::string_view k_ppt_warning = "Extracted from legacy .ppt binary stream";
constexpr std::string_view k_ppt_title = "Legacy Presentation Content";

// The main stream of the compound file at `path`, under its name with a leading "/" or without.
Result<std::string> read_main_stream(const std::filesystem::path& path, std::string_view extension,
                                     std::string_view stream) {
  // Shared by the two steps below, so an unreadable file and a damaged container are reported in
  // the same form.
  const auto container_error = [&](const AppError& error) {
    return AppError::validation(fmt::format("Failed to open .{} OLE2 container: {}", extension, error.text()));
  };
  auto bytes = files::read_regular_file(path);
  if (!bytes) return fail(container_error(bytes.error()));
  auto file = CompoundFile::open(std::move(*bytes));
  if (!file) return fail(container_error(file.error()));
  const std::string slashed = "/" + std::string(stream);
  // The chosen name may point into slashed, which therefore has to live until the stream has been
  // read.
  const std::string_view chosen = file->exists(slashed) ? std::string_view(slashed) : stream;
  if (!file->exists(chosen)) return fail(AppError::validation(fmt::format("{} stream missing in .{}", stream, extension)));
  auto content = file->read_stream(chosen);
  if (!content) return fail(AppError::validation(fmt::format("Failed to open {}: {}", stream, content.error().text())));
  return std::move(*content);
}

bool in_text_ranges(char32_t unit) {
  return (unit >= 0x20 && unit <= 0x7E) || (unit >= 0xA0 && unit <= 0x24F) || (unit >= 0x370 && unit <= 0x1EFF);
}

}  // namespace

DocxContent scan_word_stream(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  const auto end_line = [&] {
    const std::string_view trimmed = zept::text::trim_unicode(line);
    // The limit is in UTF-8 bytes, not characters: "ab" is dropped, while two Greek letters take 4
    // bytes and stay.
    if (trimmed.size() >= 3) lines.emplace_back(trimmed);
    line.clear();
  };
  const auto single_byte = [&](unsigned char byte) {
    if (byte >= 0x20 && byte <= 0x7E) {
      line += static_cast<char>(byte);
    } else if (byte == 0x0A || byte == 0x0D) {
      end_line();
    }
  };
  std::size_t at = 0;
  // Written as at + 1 < size because size - 1 would wrap round for an empty stream.
  for (; at + 1 < bytes.size(); at += 2) {
    const auto low = static_cast<unsigned char>(bytes[at]);
    // The low byte comes first: 0x41 0x00 gives 0x0041, "A". The casts to unsigned char keep bytes
    // from 0x80 up from turning negative.
    const char32_t unit = low | static_cast<char32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (in_text_ranges(unit)) {
      zept::text::append_utf8(line, unit);
    } else if (unit == 0x0D || unit == 0x0A) {
      end_line();
    } else {
      single_byte(low);
    }
  }
  // A stream of odd length leaves one byte without a partner.
  if (at < bytes.size()) single_byte(static_cast<unsigned char>(bytes[at]));
  end_line();

  DocxContent content;
  // When no line was kept, the notice stands in as the text and paragraph_count is 0.
  content.text = lines.empty() ? std::string(k_doc_notice) : zept::text::join(lines, "\n\n");
  content.warnings = {std::string(k_doc_warning)};
  content.word_count = zept::text::count_words(content.text);
  content.paragraph_count = lines.size();
  content.confidence = 0.8;
  content.has_tables = false;
  return content;
}

PresentationContent scan_powerpoint_stream(std::string_view bytes) {
  SlideContent slide;
  slide.title = std::string(k_ppt_title);
  slide.slide_number = 1;
  std::string run;
  const auto end_run = [&] {
    const std::string_view trimmed = zept::text::trim_unicode(run);
    if (trimmed.size() >= 4) slide.bullet_points.emplace_back(trimmed);
    run.clear();
  };
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      run += c;
    } else if (byte == 0x00 || byte == 0x0A || byte == 0x0D) {
      // Other unreadable bytes are skipped without ending the run, so "ab", 0x01, "cd" is kept as
      // "abcd".
      end_run();
    }
  }
  // Flushes a run that reaches the end of the stream, and has to come before the slide is moved
  // away.
  end_run();

  PresentationContent content;
  content.slides.push_back(std::move(slide));
  content.warnings = {std::string(k_ppt_warning)};
  content.total_slides = 1;
  content.confidence = 0.75;
  return content;
}

Result<DocxContent> extract_doc_text(const std::filesystem::path& path) {
  return scan_word_stream(ZEPT_TRY(read_main_stream(path, "doc", "WordDocument")));
}

Result<PresentationContent> extract_ppt_text(const std::filesystem::path& path) {
  return scan_powerpoint_stream(ZEPT_TRY(read_main_stream(path, "ppt", "PowerPoint Document")));
}

}  // namespace zept::context::office
