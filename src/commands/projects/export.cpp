/*
 * Produces a PDF under the project's "output" folder, either by typesetting a Markdown file or by
 * binding JPEG pages sent as Base64. Both exports load the project, derive the target from the
 * source's stem and resolve it against the project root before anything is written. The write
 * happens inside a CheckedPathScope; afterwards the file index is refreshed and the relative
 * target is answered. Page sizes come from the JPEG headers, so a page without a readable size
 * never reaches the PDF writer.
 */
#include "commands/projects/export.hpp"

#include <filesystem>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "commands/projects/projects.hpp"
#include "pdf/image_pdf.hpp"
#include "pdf/render.hpp"
#include "projects/paths.hpp"
#include "projects/watcher/resync.hpp"
#include "tools/pdf/generate.hpp"

namespace zept::commands::projects::exports {

namespace fs = std::filesystem;

namespace {

// Reads two bytes, high one first: 0x01 0xE0 is 480. The caller must have checked that `at + 1` is
// in range. The casts keep bytes from 0x80 up from being sign-extended where char is signed.
std::uint32_t be16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 8 |
         static_cast<unsigned char>(bytes[at + 1]);
}

// The pages that decode to JPEG pictures, in order; the others are left out.
std::vector<zept::pdf::JpegPage> decode_pages(const std::vector<std::string>& pages_base64) {
  std::vector<zept::pdf::JpegPage> pages;
  for (const auto& page : pages_base64) {
    std::string_view text = page;
    // A data URL's header ends at its first ",".
    if (const auto comma = text.find(','); comma != std::string_view::npos) {
      text.remove_prefix(comma + 1);
    }
    auto bytes = base64::decode_lenient(text);
    if (!bytes)
      continue;
    const auto size = jpeg_size(*bytes);
    if (!size)
      continue;
    pages.push_back(zept::pdf::JpegPage{
        .width = size->first, .height = size->second, .data = std::move(*bytes)});
  }
  return pages;
}

// Pictures of a typeset export come only from the project's own folder, and never from the
// application's.
zept::pdf::compiler::ImageCheck inside_project(const fs::path& root) {
  const fs::path canonical = ::zept::projects::canonical_root(root);
  // Both captures are held by value because the returned check outlives this function's locals.
  return [canonical, outside_data = tools::pdf::outside_data_directory()](const fs::path& picture) {
    return paths::is_within(picture, canonical) && outside_data(picture);
  };
}

void refresh_index(app::AppState& state, const models::ProjectRecord& project) {
  // The export's answer does not depend on the index; a failure shows at the next resync.
  (void)zept::projects::watcher::resync_project_files(*state.db, project.id,
                                                      project.directory_path);
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::string_view bytes) {
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xD8) {
    return std::nullopt;
  }
  std::size_t at = 2;
  while (at + 1 < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF)
      return std::nullopt;
    // `at` stands on the 0xFF that opens a marker at each turn of the loop; any other byte there
    // means the segment chain is broken.
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA)
      return std::nullopt;                                       // end of image, start of scan
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a segment
      at += 2;
      continue;
    }
    // Marker and length field take four bytes, which must be present before the length is read.
    if (at + 4 > bytes.size())
      return std::nullopt;
    // The length counts its own two bytes but not the marker, so a value below 2 cannot be right.
    const std::uint32_t length = be16(bytes, at + 2);
    if (length < 2)
      return std::nullopt;
    // From `at`: marker 2 bytes, length 2, sample precision 1, height 2, width 2, hence nine bytes
    // in all, with the height at 5 and ahead of the width. 0xC4, a Huffman table, lies just past
    // this range and is skipped like other segments.
    if (marker >= 0xC0 && marker <= 0xC3) {
      if (at + 9 > bytes.size())
        return std::nullopt;
      const std::uint32_t height = be16(bytes, at + 5);
      const std::uint32_t width = be16(bytes, at + 7);
      if (width == 0 || height == 0)
        return std::nullopt;
      return std::pair(width, height);
    }
    // A segment of length 16 at offset 2 puts the next marker at 2 + 2 + 16 = 20.
    at += 2 + length;
  }
  return std::nullopt;
}

std::string export_target(std::string_view relative_path, std::string_view fallback) {
  // Only the last component counts and only its last extension goes: "input/notes.v2.md" becomes
  // "output/notes.v2.pdf".
  const std::string stem = fs::path(relative_path).stem().native();
  return "output/" + (stem.empty() ? std::string(fallback) : text::repair_utf8(stem)) + ".pdf";
}

Result<std::string> export_project_file_to_pdf(app::AppState& state, const std::string& project_id,
                                               const std::string& relative_path) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const fs::path root = project.directory_path;
  const fs::path source = ZEPT_TRY(::zept::projects::resolve_project_path(root, relative_path));
  const std::string target = export_target(relative_path, "report");
  {
    // The source, its pictures and the output are all opened as they were checked.
    const files::CheckedPathScope checked;
    // A refusal of access keeps its own error; any other failure to look, like a missing entry, is
    // answered as not found.
    const auto status = files::entry_status(source);
    if (!status && status.error().kind() == ErrorKind::PermissionDenied)
      return fail(status.error());
    if (!status || !*status)
      return fail(AppError::not_found("Source file not found: " + source.string()));
    auto markdown = files::read_regular_file(source);
    if (!markdown) {
      return fail(::zept::projects::file_error(markdown.error(), AppError::validation,
                                               "Failed to read source file: "));
    }
    if (!text::is_valid_utf8(*markdown)) {
      return fail(
          AppError::validation("Failed to read source file: stream did not contain valid UTF-8"));
    }
    const fs::path output = ZEPT_TRY(::zept::projects::resolve_project_path(root, target));
    // Cuts the 7 characters of "output/" and the 4 of ".pdf" off the target: "output/notes.pdf"
    // has 16, so 16 - 11 = 5 remain, "notes". It must change together with export_target.
    const std::string name = target.substr(7, target.size() - 11);
    ZEPT_TRY(zept::pdf::render_markdown_pdf(name, *markdown, output, root, inside_project(root)));
  }
  refresh_index(state, project);
  return target;
}

Result<std::string> export_rendered_document_pdf(app::AppState& state,
                                                 const std::string& project_id,
                                                 const std::string& relative_path,
                                                 const std::vector<std::string>& pages_base64) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const fs::path root = project.directory_path;
  const std::string target = export_target(relative_path, "document");
  const fs::path output = ZEPT_TRY(::zept::projects::resolve_project_path(root, target));
  // Unusable pages are left out without an error, so three strings with one bad one give a
  // two-page PDF; only an empty result is refused.
  const auto pages = decode_pages(pages_base64);
  if (pages.empty())
    return fail(AppError::validation("No valid page image data received"));
  {
    const files::CheckedPathScope checked;
    ZEPT_TRY(zept::pdf::write_image_pdf(pages, output));
  }
  refresh_index(state, project);
  return target;
}

}  // namespace zept::commands::projects::exports
