/*
 * Builds the Markdown listing that shows the model which files a project's zones hold.
 * build_workspace_manifest writes the heading and the root, calls append_zone for the zones in
 * array order and closes with the working rules. append_zone gathers, filters and sorts one
 * folder's files before printing any of them. Filesystem failures arrive as error codes and only
 * shorten the listing.
 */
#include "runtime/workspace_manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/text.hpp"

namespace zept::runtime {

namespace {

namespace fs = std::filesystem;

struct Zone {
  std::string_view name;
  std::string_view description;
};

// The names serve both as folder names and as path prefixes, and append_zone tests for "workings"
// by its text, so a rename here must be made there too.
constexpr std::array<Zone, 3> k_zones{{
    {"input", "Source files, reference raw documents, receipts, spreadsheets (Read-only)"},
    {"workings",
     "Active editable workings, versioned spreadsheets (.xlsx, .csv), calculation scratchpads, "
     "draft docs (.docx, .md)"},
    {"output",
     "Final approved & presentable deliverables (e.g. final report .pdf, polished .xlsx, "
     "executive summary)"},
}};

constexpr std::string_view k_heading =
    "\n\n## Active Project Workspace Manifest (First-Class Harness Location)\n";

constexpr std::string_view k_working_rules =
    "\n### Harness Working Rules:\n"
    "- You have direct, first-class visibility of all files in `input/`. Reference or read them "
    "directly using `path: \"input/<filename>\"`.\n"
    "- Save intermediate editable workings, versioned spreadsheets (`.xlsx`, `.csv`), calculation "
    "scratchpads, and draft docs (`.docx`, `.md`) into `path: \"workings/<filename>\"`.\n"
    "- Final deliverables MUST be written to `output/` using `filesystem_write` with `path: "
    "\"output/<filename>\"`.\n";

struct Listed {
  std::string relative_path;
  std::string size;
  std::string format;
};

// Follows links, so a link whose target is gone counts as missing.
bool metadata_readable(const fs::path& path, fs::file_status& status) {
  std::error_code error;
  status = fs::status(path, error);
  return !error && status.type() != fs::file_type::not_found;
}

// The extension as written: after the last ".", unless that dot starts the name; a name ending
// in "." has the empty extension; "file" when there is none or it is not text.
std::string format_text(const std::string& raw_name) {
  const auto dot = raw_name.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return "file";
  const auto extension = raw_name.substr(dot + 1);
  if (!text::is_valid_utf8(extension))
    return "file";
  return extension;
}

void append_zone(std::string& out, const fs::path& root, const Zone& zone) {
  fs::path folder = root / zone.name;
  fs::file_status status;
  bool readable = metadata_readable(folder, status);
  // The fallback applies only when "workings" is missing; a plain file of that name blocks it.
  if (!readable && zone.name == "workings") {
    // Older projects keep their working papers in "temp".
    fs::file_status temp_status;
    if (metadata_readable(root / "temp", temp_status)) {
      folder = root / "temp";
      status = temp_status;
      readable = true;
    }
  }
  out += fmt::format("\n### Zone `{}/` \u2014 {}\n", zone.name, zone.description);
  if (!readable || !fs::is_directory(status)) {
    out += "  *(ready for usage)*\n";
    return;
  }

  std::vector<Listed> files;
  std::error_code error;
  // If opening fails, the loop is skipped and the zone reads as empty; an error midway keeps the
  // files already gathered.
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const auto& entry = *it;
    // A separate code per entry lets one unreadable file be skipped without ending the loop.
    std::error_code entry_error;
    // A link to a file counts as a file; its size is the size of the file it names.
    if (!entry.is_regular_file(entry_error) || entry_error)
      continue;
    const std::string raw_name = entry.path().filename().string();
    const std::string name = text::repair_utf8(raw_name);
    if (!name.empty() && name.front() == '.')
      continue;
    const auto size = entry.file_size(entry_error);
    if (entry_error)
      continue;
    // The format comes from the raw name, so a damaged extension becomes "file" instead of
    // repaired characters. The prefix is the zone's name even when "temp" was read.
    files.push_back(
        {std::string(zone.name) + "/" + name, manifest_size_text(size), format_text(raw_name)});
  }
  if (files.empty()) {
    out += "  *(currently empty)*\n";
    return;
  }
  // Directory order is unspecified, so sorting keeps the prompt stable. The comparison is
  // bytewise: "B.csv" comes before "a.csv".
  std::sort(files.begin(), files.end(),
            [](const Listed& a, const Listed& b) { return a.relative_path < b.relative_path; });
  for (const auto& file : files) {
    out += fmt::format("  * `{}` ({}, format: `{}`)\n", file.relative_path, file.size, file.format);
  }
}

}  // namespace

std::string manifest_size_text(std::uint64_t bytes) {
  if (bytes < 1024)
    return fmt::format("{} B", bytes);
  // printf rounds the exact binary value to nearest, ties to even: 1280 bytes is "1.2 KB".
  char buffer[64];
  // The unit is chosen before rounding, so 1048575 bytes prints as "1024.0 KB". MB is the largest
  // unit: 5 GiB is "5120.00 MB", and even the largest 64-bit size fits the buffer.
  if (bytes < 1048576) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
  }
  return buffer;
}

std::string build_workspace_manifest(std::string_view root) {
  std::string out(k_heading);
  out += fmt::format("- Root Directory: `{}`\n", root);
  const fs::path root_path{std::string(root)};
  for (const auto& zone : k_zones)
    append_zone(out, root_path, zone);
  out += k_working_rules;
  return out;
}

}  // namespace zept::runtime
