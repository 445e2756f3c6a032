/*
 * Tests the glob tool on a tree that is built anew in a temporary home before each test. Pattern
 * splitting and name matching are checked directly, and the walk through the tool's JSON answer.
 * The helpers glob() and matches() turn that answer into a value or a set of paths relative to the
 * tree, so the checks do not depend on where the home lies or on the order of the walk.
 */
#include "tools/filesystem/glob.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/json.hpp"
#include "support/temp_home.hpp"

namespace zept::tools::filesystem {
namespace {

namespace fs = std::filesystem;

// A tree under ~/gl: 150 pictures, two docs in any case, a twelve-level chain with one note per
// level, the skipped folders and a file named build, dot-files and a link to a folder outside.
class FilesystemGlob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, because the checks compare returned paths with root and cut its length off them.
    home = fs::canonical(m_home.path());
    root = home / "gl";
    fs::create_directories(root / "pics");
    for (int i = 0; i < 150; ++i)
      std::ofstream(root / "pics" / ("p" + std::to_string(i) + ".png"));
    std::ofstream(root / "README.MD");
    std::ofstream(root / "guide.md");
    fs::path level = root;
    for (int depth = 1; depth <= 12; ++depth) {
      level /= "l" + std::to_string(depth);
      fs::create_directory(level);
      std::ofstream(level / ("note" + std::to_string(depth) + ".txt"));
    }
    for (const char* skipped : {".git", "node_modules", "target", "dist"}) {
      fs::create_directory(root / skipped);
      std::ofstream(root / skipped / "hidden.md");
      std::ofstream(root / skipped / "hidden.txt");
    }
    std::ofstream(root / "build");
    std::ofstream(root / ".env");
    fs::create_directories(home / "outside");
    std::ofstream(home / "outside/linked.md");
    fs::create_directory_symlink(home / "outside", root / "link");
    fs::create_symlink(home / "outside/linked.md", root / "file-link.md");
  }

  // An error comes back as a JSON string with its message, so a test can compare it like a result.
  json::Value glob(const std::string& arguments) const {
    auto result = FilesystemGlobTool().execute(json::parse_text(arguments).value(), ToolContext{});
    return result ? *result : json::Value(result.error().display());
  }
  // Needs a call that succeeds, since an error string has no matches member.
  std::set<std::string> matches(const std::string& arguments) const {
    std::set<std::string> out;
    const auto result = glob(arguments);
    for (const auto& match : result["matches"]) {
      // Cuts the root but leaves the slash: root + "/guide.md" becomes "/guide.md".
      out.insert(match.get<std::string>().substr(root.string().size()));
    }
    return out;
  }

  testing_support::TempHome m_home;
  fs::path home;
  fs::path root;
};

TEST_F(FilesystemGlob, SplitsPatternsAndMatchesNamesIgnoringCase) {
  EXPECT_EQ(split_patterns(" *.png, *.jpg | *.svg;*.md ,, | **/*.rs"),
            (std::vector<std::string>{"*.png", "*.jpg", "*.svg", "*.md", "*.rs"}));
  EXPECT_TRUE(split_patterns(" , | ; ").empty());
  // A star counts only at the ends of a pattern: "a*b" is looked for literally, so it is found in
  // a*b.txt and not in ab.txt. A pattern without one matches anywhere in the name. Case is folded
  // letter by letter, so ß does not equal SS.
  const struct {
    const char* name;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"main.rs", "*.RS", true},
      {"LIB.RS", "*.rs", true},
      {"bars", "*.rs", false},
      {"rs", "*.rs", false},
      {"notes.md", ".md", true},
      {"x", "*", true},
      {"my_keyword_list.txt", "*keyword*", true},
      {"my_keyword_list.txt", "keyword", true},
      {"a", "**", true},
      {"a*b.txt", "a*b", true},
      {"ab.txt", "a*b", false},
      {"main.rs", "src/*.rs", false},
      {"ÄRGER.TXT", "*ärger*", true},
      {"ΣΟΦΊΑ.md", "σοφία", true},
      {"Straße.txt", "STRASSE", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_matches(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

TEST_F(FilesystemGlob, WalksTheTreeWithinItsBounds) {
  EXPECT_EQ(glob(R"({"pattern": "*.png", "directory": "~/gl"})")["matchCount"], 50);
  // Of the 150 pictures 50 are returned by default, and a larger request is held at 100.
  EXPECT_EQ(glob(R"({"pattern": "*.png", "directory": "~/gl", "max_results": 500})")["matchCount"],
            100);
  // A negative, fractional or quoted limit is ignored, and the default of 50 applies.
  for (const char* limit : {"-5", "5.5", "\"10\""}) {
    EXPECT_EQ(glob(std::string(R"({"pattern": "*.png", "directory": "~/gl", "max_results": )") +
                   limit + "}")["matchCount"],
              50)
        << limit;
  }
  // Zero is a valid limit and gives an empty result, not the default.
  EXPECT_EQ(json::dump(glob(R"({"pattern": "*.png", "directory": "~/gl", "max_results": 0})")),
            R"({"directory":"~/gl","matchCount":0,"matches":[],"pattern":"*.png"})");

  // Absent are hidden.md in the skipped folders, linked.md behind the folder link and
  // file-link.md, itself a link.
  const std::set<std::string> docs = {"/README.MD", "/guide.md"};
  EXPECT_EQ(matches(R"({"pattern": "*.md", "directory": "~/gl"})"), docs);
  EXPECT_EQ(matches(R"({"pattern": "**/*.md", "directory": "~/gl"})"), docs);
  std::set<std::string> notes;
  std::string chain;
  // The chain has twelve levels but the walk reaches ten, so note11.txt and note12.txt are not
  // found.
  for (int depth = 1; depth <= 10; ++depth) {
    chain += "/l" + std::to_string(depth);
    notes.insert(chain + "/note" + std::to_string(depth) + ".txt");
  }
  EXPECT_EQ(matches(R"({"pattern": "note*", "directory": "~/gl"})"), notes);
  // The name build is skipped even though it is a plain file here.
  EXPECT_EQ(matches(R"({"pattern": "build, .env, hidden, linked", "directory": "~/gl"})"),
            std::set<std::string>{});

  auto first = glob(R"({"pattern": "guide.md", "directory": "~/gl"})");
  EXPECT_EQ(json::dump(first), R"({"directory":"~/gl","matchCount":1,"matches":[")" +
                                   root.string() + R"(/guide.md"],"pattern":"guide.md"})");
}

TEST_F(FilesystemGlob, RefusesWhatItCannotWalk) {
  EXPECT_EQ(glob(R"({"pattern": "*", "directory": "~/gl/../.."})"),
            "permission denied: path traversal rejected");
  EXPECT_EQ(glob(R"({"pattern": "*", "directory": "~/missing"})"),
            "not found: Directory '~/missing' not found");
  EXPECT_EQ(glob(R"({"directory": "~/gl"})"), "validation error: pattern is required");
  // A file given as the directory yields no matches rather than an error.
  EXPECT_EQ(glob(R"({"pattern": "*", "directory": "~/gl/guide.md"})")["matchCount"], 0);
  // This pattern is present but splits into nothing, so it matches nothing and is not reported as
  // missing.
  EXPECT_EQ(glob(R"({"pattern": ";|", "directory": "~/gl"})")["matchCount"], 0);
}

}  // namespace
}  // namespace zept::tools::filesystem
