/*
 * Two case-insensitive lookups that go by names alone and never open a file. The resync pass asks
 * for a zone once per top-level folder and gives it to every file found below, and asks for a MIME
 * type file by file. Both end up in the index rows, so changing a table makes the next pass
 * rewrite the index of a project whose files are affected.
 */
#include "projects/watcher/file_kinds.hpp"

#include <array>
#include <span>
#include <utility>

#include "base/text.hpp"

namespace zept::projects::watcher {

models::ProjectFileZone zone_for_folder(std::string_view name) {
  const std::string lower = text::to_lower_unicode(name);
  for (std::string_view input : {"input", "inputs", "source", "sources"}) {
    if (lower == input)
      return models::ProjectFileZone::Input;
  }
  // "Exports" is not in this list, so it falls through to Workings, while "Export" is output.
  for (std::string_view output :
       {"output", "outputs", "export", "results", "deliverable", "deliverables"}) {
    if (lower == output)
      return models::ProjectFileZone::Output;
  }
  return models::ProjectFileZone::Workings;
}

namespace {

// The old binary office formats are listed under the types of their successors: the front end
// opens both kinds with the same viewer.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> k_types{{
    {"md", "text/markdown"},
    {"txt", "text/plain"},
    {"css", "text/plain"},
    {"html", "text/plain"},
    {"scss", "text/plain"},
    {"ts", "text/plain"},
    {"js", "text/plain"},
    {"rs", "text/plain"},
    {"py", "text/plain"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"zip", "application/zip"},
    {"xls", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"doc", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
}};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const std::pair<std::string_view, std::string_view>> mime_types() {
  return k_types;
}

std::optional<std::string> mime_for_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // ".md" gets no type, as its only dot leads. "report." goes on, but its empty extension matches
  // no entry.
  if (dot == std::string::npos || dot == 0)
    return std::nullopt;
  // "Data.CSV" gives "csv" and so text/csv; "a.tar.gz" gives "gz", which is not listed.
  const std::string extension = text::to_lower_unicode(name.substr(dot + 1));
  for (const auto& [known, type] : k_types) {
    if (extension == known)
      return std::string(type);
  }
  return std::nullopt;
}

}  // namespace zept::projects::watcher
