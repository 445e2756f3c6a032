#pragma once

// The file of a project that an in-app preview reads, found by its id in the project's file index.

#include <string_view>

#include "base/error.hpp"
#include "documents/previews.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::projects {

// The file of that id on disk in its checked form (see resolve_project_path), checked against the
// size limit; `default_name` stands in for a file name that is not valid UTF-8. Called within a
// files::CheckedPathScope, in which the file is then read.
Result<documents::PreviewFile> find_preview_file(storage::db::Database& database,
                                                 std::string_view file_id,
                                                 std::string_view default_name);

}  // namespace zept::projects
