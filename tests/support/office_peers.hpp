#pragma once

// Where the npm writers of the legacy office tests are installed, and whether a test may use them.
// They are used only inside the ctest "office_peer_tests" (which sets ZEPT_TEST_OFFICE_PEERS and
// runs after "office_peers_install"), never beside the install, which rewrites node_modules.

#include <cstdlib>
#include <filesystem>

#include "test_paths.hpp"

namespace zept::testing_support {

inline std::filesystem::path office_peers_folder() {
  return std::filesystem::path(ZEPT_TEST_FIXTURES).parent_path() / "support" / "office_peers";
}

// True when the test may run the peers; `module` names the package it needs.
inline bool office_peers_usable(const char* module) {
  return std::getenv("ZEPT_TEST_OFFICE_PEERS") != nullptr &&
         std::filesystem::exists(office_peers_folder() / "node_modules" / module);
}

}  // namespace zept::testing_support
