#pragma once

// A fresh home folder for one test: HOME points at it while the object lives and is put back
// afterwards, so that "~/.zept" of the test is its own.

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace zept::testing_support {

class TempHome : public TempDir {
 public:
  TempHome() {
    if (const char* home = std::getenv("HOME")) {
      m_previous = home;
    }
    setenv("HOME", path().c_str(), 1);
  }
  ~TempHome() {
    if (m_previous) {
      setenv("HOME", m_previous->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  std::filesystem::path data_dir() const { return path() / ".zept"; }
  std::string database_path() const { return (data_dir() / "zept.db").string(); }
  std::filesystem::path catalog_path() const { return data_dir() / "models.manifest.json"; }

 private:
  std::optional<std::string> m_previous;
};

}  // namespace zept::testing_support
