#pragma once

// The setup step: everything between the start of the process and the first command.

#include <filesystem>
#include <memory>

#include "app/state.hpp"
#include "base/error.hpp"

namespace zept::app {

// "zept.db" in the folder ".zept" of the home folder ($HOME, else the passwd entry, else ".").
// Creates nothing.
std::filesystem::path database_path();

// Registers the web tools with the stored key of "tavily", else of "brave"; nothing without one.
void register_stored_web_tools(AppState& state);

// Hands the memory that the program's threads freed and the allocator kept (see setup) back to
// the system. Called once a run is over, so that what its buffers took is not held between runs.
void release_freed_memory();

// Opens the database (migrating and seeding it), builds the tool registry and the state, loads a
// stored web-search key and starts the MCP servers marked for automatic start. A failure to
// open the database ends the setup with that error; everything else that fails is passed over.
Result<std::unique_ptr<AppState>> setup();

}  // namespace zept::app
