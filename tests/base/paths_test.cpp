// expand_user_path against a real folder tree: home expansion, refusals, anchoring at the current
// folder, and the canonical form of the longest existing ancestor.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/paths.hpp"
#include "support/file_text.hpp"
#include "support/temp_home.hpp"

namespace zept::paths {
namespace {

namespace fs = std::filesystem;

class ExpandUserPath : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::canonical(m_home.path());
    m_previous = fs::current_path();
    fs::create_directories(m_root / "work" / "sub");
    testing_support::write_file_text(m_root / "work" / "notes.txt", "n");
    fs::create_symlink(m_root / "work" / "sub", m_root / "work" / "link");
    fs::current_path(m_root / "work");
  }
  void TearDown() override { fs::current_path(m_previous); }

  std::string resolve(const std::string& text) {
    auto resolved = expand_user_path(text);
    return resolved ? resolved->string() : "error: " + resolved.error().to_string();
  }

  testing_support::TempHome m_home;
  fs::path m_root;
  fs::path m_previous;
};

TEST_F(ExpandUserPath, ResolvesAsTheTableSays) {
  const std::string root = m_root.string();
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"  notes.txt  ", root + "/work/notes.txt"},
      {"\u3000notes.txt\n", root + "/work/notes.txt"},
      {"new/./file.txt", root + "/work/new/file.txt"},
      {"", root + "/work"},
      {"   ", root + "/work"},
      {"~", root},
      {"~/work/notes.txt", root + "/work/notes.txt"},
      {"~\\work", root + "/work"},
      {"~docs", root + "/work/~docs"},
      {"a..b", root + "/work/a..b"},
      {"link/x.txt", root + "/work/sub/x.txt"},
      {root + "/work//link/./deeper/y", root + "/work/sub/deeper/y"},
      {"/", "/"},
      {"notes.txt/below", root + "/work/notes.txt/below"},
      {"a/../b", "error: path traversal rejected"},
      {"..", "error: path traversal rejected"},
      {"~/../x", "error: path traversal rejected"},
      {std::string("ab\0cd", 5), "error: path contains null byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.text), c.expected) << c.text;
}

TEST_F(ExpandUserPath, RefusesWhatCannotBeMadeCanonical) {
  fs::create_symlink("loop_b", m_root / "work" / "loop_a");
  fs::create_symlink("loop_a", m_root / "work" / "loop_b");
  EXPECT_EQ(resolve("loop_a/x"), "error: invalid path: Too many levels of symbolic links");
  if (geteuid() != 0) {  // root passes every permission check
    fs::create_directories(m_root / "closed" / "inner");
    ::chmod((m_root / "closed").c_str(), 0);
    EXPECT_EQ(resolve(m_root.string() + "/closed/inner"), "error: invalid path: Permission denied");
    ::chmod((m_root / "closed").c_str(), 0755);
  }
}

}  // namespace
}  // namespace zept::paths
