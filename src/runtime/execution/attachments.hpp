#pragma once

// The files a user gives a run: attached paths turned into context by the document engine, and
// project files named in the input with an "@" in front, summarised for the model.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/projects.hpp"
#include "runtime/execution/run_state.hpp"

namespace zept::runtime::execution {

// The preview of attached paths as a run sends them, through the document engine: an empty one
// with summary "empty" when the engine fails. The context meter counts the same preview.
models::ContextPreview attached_context(std::shared_ptr<storage::db::Database> db,
                                        const std::vector<std::string>& paths);

// The preview of the request's "contextPaths" (an empty one with summary "empty" when the engine
// fails), recorded as "context_build" {"itemCount", "summary"}.
models::ContextPreview build_attached_context(RunState& state);

// The files of the project that the input mentions, in order of first mention, each once. Each
// mention is looked for at the root and in input/, workings/ and output/; a candidate that leaves
// the project, or lies in the application's folder, is skipped.
std::vector<std::filesystem::path> find_mentioned_files(std::string_view input,
                                                        const std::filesystem::path& root);

// The grounded files block of the mentioned data files, recorded as "context_build" {"source":
// "file_prefetch", "prefetchedFiles"}; none when the run has no project or nothing was summarised.
std::optional<std::string> prefetch_mentioned_files(RunState& state);

// The items as "### {source}\n{content}", joined by blank lines.
std::string context_text(const models::ContextPreview& preview);

}  // namespace zept::runtime::execution
