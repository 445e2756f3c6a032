#pragma once

// Reading a file that a tool argument names, safely: only a regular file is read, and it is
// opened without blocking and examined by its descriptor, so that a FIFO cannot hang the caller
// and a link to a device cannot be read without end.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace zept::tools::pdf {

// The whole content of the regular file at `path`. Another kind of file (a folder, a FIFO, a
// socket, a device, also behind a link) is a Plain error "not a regular file: {path}"; a file
// that cannot be opened or read, a Plain error with the system's message.
Result<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace zept::tools::pdf
