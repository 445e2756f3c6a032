#pragma once

// Builds ZIP archives with Python's zipfile (tests/support/make_zip.py).

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "support/run_shell.hpp"
#include "test_paths.hpp"

namespace zept::testing_support {

// `entries`: a JSON array of {"name", "text" or "hex", "repeat", "method"}.
inline void make_zip(const std::filesystem::path& out, const json::Value& entries) {
  const auto script =
      std::filesystem::path(ZEPT_TEST_FIXTURES).parent_path() / "support" / "make_zip.py";
  std::string listing = json::dump(entries);
  std::string quoted;
  for (char c : listing) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  run_shell("/usr/bin/python3 '" + script.string() + "' '" + out.string() + "' '" + quoted + "'");
}

}  // namespace zept::testing_support
