#pragma once

// The re-synchronisation of a project's file index after a run, so that the files the run wrote
// show up in the project's lists.

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/projects.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::runtime::execution {

// Rescans the project folder and its zones, updates the project's file rows and returns its
// file list.
Result<std::vector<models::ProjectFileRecord>> sync_project_files(storage::db::Database& database,
                                                                  std::string_view project_id,
                                                                  std::string_view root);

}  // namespace zept::runtime::execution
