#pragma once

// Where the application keeps its files: the folder ".zept" in the user's home directory.

#include <filesystem>

namespace zept::paths {

// $HOME when it is set and not empty, else the home directory of the user's passwd entry, else
// the current directory ".".
std::filesystem::path home_directory();

// The home directory joined with ".zept": the folder of the database and the model catalog.
std::filesystem::path data_directory();

}  // namespace zept::paths
