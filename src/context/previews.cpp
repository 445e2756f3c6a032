/*
 * Prepares in-app previews of project files in two steps. find_preview_file turns a file id into a
 * path on disk and checks that it exists and is not too large; the two builders then take that
 * PreviewFile and convert the document. The builders do not check the size again, so they rely on
 * the lookup having run first.
 */
#include "context/previews.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/text.hpp"
#include "context/adapters/office/docx_text.hpp"
#include "context/adapters/office/pptx_text.hpp"
#include "context/adapters/shared.hpp"
#include "projects/paths.hpp"
#include "storage/db/projects.hpp"

namespace zept::context {

Result<PreviewFile> find_preview_file(storage::db::Database& database, std::string_view file_id,
                                      std::string_view default_name) {
  const auto found = ZEPT_TRY(projects::find_project_file(database, file_id));
  const auto& file = found.file;
  auto path =
      ZEPT_TRY(projects::resolve_project_path(found.project.directory_path, file.relative_path));

  struct stat status {};
  // stat follows links, so the size checked below is that of the target. ENOTDIR means that a
  // parent in the path is not a folder, which also counts as a file that is not there.
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return fail(AppError::not_found("File does not exist on disk: " + file.relative_path));
    }
    return fail(AppError::storage("Failed to read metadata: " + AppError::from_errno(errno).text()));
  }
  if (static_cast<std::uint64_t>(status.st_size) > k_preview_size_limit) {
    return fail(AppError::validation(
        "File exceeds 20MB size limit for in-app preview. Please open it in your system app."));
  }
  const std::string name = path.filename().native();
  // A name that is empty or not valid UTF-8 is replaced by the default for display only; `path`
  // keeps its original bytes, so the file can still be opened.
  std::string filename = zept::text::is_valid_utf8(name) && !name.empty() ? name : std::string(default_name);
  return PreviewFile{.path = std::move(path), .filename = std::move(filename)};
}

Result<models::DocxPreview> build_docx_preview(const PreviewFile& file) {
  if (adapters::lower_text_extension(file.path) == "doc") {
    return fail(AppError::plain("not available yet: .doc files"));
  }
  auto archive = ZEPT_TRY(office::open_zip_file(file.path, "Invalid docx archive: "));
  const office::DocxContent content = ZEPT_TRY(office::extract_docx_text(archive));
  // Only the text is trimmed; both counts are passed on as the extractor gave them.
  return models::DocxPreview{
      .filename = file.filename,
      .markdown_content = std::string(zept::text::trim_unicode(content.text)),
      .word_count = content.word_count,
      .paragraph_count = content.paragraph_count,
  };
}

Result<models::PresentationPreview> build_presentation_preview(const PreviewFile& file) {
  if (adapters::lower_text_extension(file.path) == "ppt") {
    return fail(AppError::plain("not available yet: .ppt files"));
  }
  auto archive = ZEPT_TRY(office::open_zip_file(file.path, "Invalid pptx archive: "));
  // The extraction returns its content directly and not as a Result, so past this point no error
  // is reported.
  office::PresentationContent content = office::extract_pptx_text(archive);
  std::vector<models::SlidePreview> slides;
  for (auto& slide : content.slides) {
    slides.push_back(models::make_slide_preview(slide.slide_number, std::move(slide.title),
                                                std::move(slide.bullet_points)));
  }
  return models::make_presentation_preview(file.filename, std::move(slides));
}

}  // namespace zept::context
