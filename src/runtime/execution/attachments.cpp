/*
 * Gathers the file material of a run along two paths that share the run state. Attached paths go
 * through the document engine into a preview, whose items context_text flattens into sections.
 * Mentions in the input are matched by a pattern, resolved to existing files under the project
 * root, and reduced to data summaries joined into one block. Both paths leave a ContextBuild event
 * on the run, but the mention path records only when at least one summary came out.
 */
#include "runtime/execution/attachments.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "documents/data_summary.hpp"
#include "documents/engine.hpp"
#include "projects/paths.hpp"
#include "runtime/execution/turn_texts.hpp"

namespace zept::runtime::execution {

namespace {

namespace fs = std::filesystem;

// A name with an extension right after an "@": "@report.xlsx", "@input/q1.csv".
const RE2& mention_pattern() {
  // Compiled once, on first use. The last part takes only letters and digits, so a full stop
  // ending the sentence is left out: "see @a.csv." captures "a.csv". A space ends the name.
  static const RE2 pattern(R"(@([a-zA-Z0-9_\-\./\\]+\.[a-zA-Z0-9]+))");
  return pattern;
}

// Looks at the entry itself and not at what a link leads to. A failed lookup counts as absent
// instead of throwing.
bool can_stat(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

// Tries the zones in order and takes the first usable candidate: with "q1.csv" both at the root
// and in input/, "@q1.csv" means the one at the root.
std::optional<fs::path> resolve_mention(const fs::path& root, std::string_view mention) {
  static constexpr std::string_view k_zones[] = {"", "input/", "workings/", "output/"};
  std::error_code folder_error;
  // If this folder cannot be resolved, folder_error refuses every candidate in the loop, because
  // nothing could then be compared with it.
  const auto application_folder = fs::weakly_canonical(paths::data_directory(), folder_error);
  for (auto zone : k_zones) {
    auto candidate = projects::resolve_project_path(root, std::string(zone) + std::string(mention));
    if (!candidate || !can_stat(*candidate))
      continue;
    // A link inside the project may still lead into the application's own folder; the checked
    // path is where it leads.
    if (folder_error || paths::is_within(*candidate, application_folder))
      continue;
    return std::move(*candidate);
  }
  return std::nullopt;
}

// The relative form is computed from the path texts alone, so both arguments must be in the same
// canonical form. A path outside the root is shown by its file name only, without its folders.
std::string display_path(const fs::path& path, const fs::path& root) {
  if (paths::is_within(path, root))
    return text::repair_utf8(path.lexically_relative(root).string());
  return text::repair_utf8(path.filename().string());
}

}  // namespace

models::ContextPreview attached_context(std::shared_ptr<storage::db::Database> db,
                                        const std::vector<std::string>& paths) {
  const auto engine = documents::make_context_engine(std::move(db));
  auto built = engine.build_context(paths);
  return built ? std::move(*built)
               : models::ContextPreview{.items = {}, .summary = "empty", .redacted = false};
}

models::ContextPreview build_attached_context(RunState& state) {
  // A request without paths counts as an empty list, so the event is still recorded.
  const auto paths = state.context.request.context_paths.value_or(std::vector<std::string>{});
  auto preview = attached_context(state.context.db, paths);
  state.record(
      models::RunEventType::ContextBuild,
      json::Value{{"itemCount", preview.items.size()}, {"summary", preview.summary.value_or("")}});
  return preview;
}

std::vector<fs::path> find_mentioned_files(std::string_view input, const fs::path& root) {
  std::vector<fs::path> found;
  std::vector<std::string> texts;
  re2::StringPiece rest(input.data(), input.size());
  re2::StringPiece mention;
  // Each match moves `rest` past itself, which ends the loop; `mention` is a view into the input.
  while (RE2::FindAndConsume(&rest, mention_pattern(), &mention)) {
    auto path = resolve_mention(root, std::string_view(mention.data(), mention.size()));
    if (!path)
      continue;
    auto path_text = text::repair_utf8(path->string());
    // Duplicates are judged by resolved path: "@q1.csv" and "@input/q1.csv" give one entry when
    // both lead to the same file.
    if (std::find(texts.begin(), texts.end(), path_text) != texts.end())
      continue;
    texts.push_back(std::move(path_text));
    found.push_back(std::move(*path));
  }
  return found;
}

std::optional<std::string> prefetch_mentioned_files(RunState& state) {
  const auto& project = state.context.project;
  if (!project)
    return std::nullopt;
  const fs::path root = project->directory_path;
  // The files are found in their checked form, below the canonical root, and read as checked.
  const fs::path canonical_root = projects::canonical_root(root);
  std::vector<std::string> summaries;
  json::Value names = json::Value::array();
  {
    const files::CheckedPathScope checked;
    for (const auto& path : find_mentioned_files(state.context.request.input, root)) {
      // Tested again, since a file can vanish between being found and being read.
      if (!can_stat(path))
        continue;
      auto summary = documents::summarize_data_file(path, display_path(path, canonical_root));
      // A file without a summary is left out of both lists, so the recorded names match the
      // summaries sent.
      if (!summary)
        continue;
      summaries.push_back(summary->summary);
      names.push_back(summary->name);
    }
  }
  if (summaries.empty())
    return std::nullopt;
  auto block = grounded_files_block(text::join(summaries, "\n\n"));
  state.record(models::RunEventType::ContextBuild,
               json::Value{{"prefetchedFiles", std::move(names)}, {"source", "file_prefetch"}});
  return block;
}

std::string context_text(const models::ContextPreview& preview) {
  std::vector<std::string> sections;
  sections.reserve(preview.items.size());
  for (const auto& item : preview.items)
    sections.push_back("### " + item.source + "\n" + item.content);
  return text::join(sections, "\n\n");
}

}  // namespace zept::runtime::execution
