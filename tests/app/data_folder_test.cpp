// The data folder as `zept call` leaves it: private to its user under the usual umask, tightened
// when an earlier version left it open, without the leftovers of interrupted writes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "base/files.hpp"
#include "support/run_shell.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::app {
namespace {

using testing_support::run_shell;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void write_file(const std::filesystem::path& path, long age_seconds) {
  std::ofstream(path) << "partial";
  utimbuf times{};
  times.actime = times.modtime = ::time(nullptr) - age_seconds;
  ::utime(path.c_str(), &times);
}

std::string call(const std::filesystem::path& home, const std::string& rest) {
  return run_shell("umask 022; HOME='" + home.string() + "' " + ZEPT_BINARY + " call " + rest);
}

TEST(DataFolder, IsPrivateAndLeftTidy) {
  testing_support::TempDir home;
  const auto data = home.path() / ".zept";
  ASSERT_NE(call(home.path(), "get_runtime_status 2>/dev/null").find("\"version\""),
            std::string::npos);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "zept.db"), 0600u);
  EXPECT_EQ(mode_of(data / "models.manifest.json"), 0600u);

  // As an earlier version left it, with what interrupted writes left behind.
  std::filesystem::create_directory(data / "webview");
  ::chmod(data.c_str(), 0755);
  ::chmod((data / "webview").c_str(), 0755);
  ::chmod((data / "zept.db").c_str(), 0644);
  ::chmod((data / "models.manifest.json").c_str(), 0644);
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  write_file(data / ("models.manifest.json.tmp-" + uuid), 3600);
  write_file(data / ("credentials.json.tmp-" + uuid), 3600);
  struct Kept {
    std::string name;
    long age_seconds;
  };
  const std::vector<Kept> kept = {
      {"models.manifest.json.tmp-" + std::string("1f8fad5b-d9cb-469f-a165-70867728950e"), -3600},
      {"models.manifest.json.tmp-not-a-uuid", 3600},
      {"notes.tmp-0F8FAD5B-D9CB-469F-A165-70867728950E", 3600},
  };
  for (const auto& file : kept)
    write_file(data / file.name, file.age_seconds);

  ASSERT_NE(call(home.path(), "get_runtime_status 2>/dev/null").find("\"version\""),
            std::string::npos);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "webview"), 0700u);
  EXPECT_EQ(mode_of(data / "zept.db"), 0600u);
  EXPECT_EQ(mode_of(data / "models.manifest.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(data / ("models.manifest.json.tmp-" + uuid)));
  EXPECT_FALSE(std::filesystem::exists(data / ("credentials.json.tmp-" + uuid)));
  // A file written after the start may be another process's write in progress; other names are
  // not ours.
  for (const auto& file : kept)
    EXPECT_TRUE(std::filesystem::exists(data / file.name)) << file.name;
}

// A FIFO at the database's place, or a link to one, would hold the start in its open for ever
// (SIGTERM included); the start refuses it at once, the call and the browser bridge alike.
TEST(DataFolder, ADatabaseThatIsNoRegularFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    bool through_link;
    const char* program;
  };
  const Case cases[] = {
      {"a FIFO, zept call", false, " call get_runtime_status"},
      {"a FIFO, zept --serve", false, " --serve"},
      {"a link to a FIFO, zept call", true, " call get_runtime_status"},
      {"a link to a FIFO, zept --serve", true, " --serve"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir home;
    const auto data = home.path() / ".zept";
    std::filesystem::create_directories(data);
    const auto fifo = c.through_link ? home.path() / "elsewhere" : data / "zept.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    if (c.through_link)
      std::filesystem::create_symlink(fifo, data / "zept.db");
    // The limit only keeps a regression from holding the suite: the refusal comes at once.
    const std::string out = run_shell("HOME='" + home.path().string() + "' timeout -s KILL 60 " +
                                      ZEPT_BINARY + c.program + " 2>&1 </dev/null; echo rc=$?");
    EXPECT_NE(out.find("not a regular file: " + (data / "zept.db").string()), std::string::npos)
        << c.what << ": " << out;
    EXPECT_TRUE(out.ends_with("rc=1\n")) << c.what << ": " << out;
  }
}

TEST(DataFolder, TemporaryNamesAreThoseOfTheAtomicWriter) {
  struct Case {
    std::string name;
    bool temporary;
  };
  const Case cases[] = {
      {"zept.db.tmp-0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"a.tmp-0f8fad5b-d9cb-469f-b165-70867728950e", true},
      {".tmp-0f8fad5b-d9cb-469f-a165-70867728950e", false},    // no file before it
      {"a.tmp-0f8fad5b-d9cb-369f-a165-70867728950e", false},   // not version 4
      {"a.tmp-0f8fad5b-d9cb-469f-c165-70867728950e", false},   // not the variant we write
      {"a.tmp-0f8fad5b-d9cb-469f-a165-70867728950e1", false},  // longer
      {"a.tmp-0f8fad5bd9cb-469f-a165-70867728950e-", false},
      {"a.tmp", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files::is_atomic_write_temporary(c.name), c.temporary) << c.name;
}

TEST(CommandLine, ReadsTheArgumentsFromStandardInput) {
  testing_support::TempDir home;
  // Beyond what one command-line argument may hold.
  const std::string message(200 * 1024, 'm');
  const auto input = home.path() / "input.json";
  std::ofstream(input) << R"({"request":{"message":")" << message << R"(","category":"c"})"
                       << "}";
  EXPECT_EQ(
      call(home.path(), "submit_feedback - < '" + input.string() + "' >/dev/null 2>&1; echo rc=$?"),
      "rc=0\n");
  EXPECT_EQ(testing_support::run_sqlite3((home.path() / ".zept" / "zept.db").string(),
                                         "select length(message), category from user_feedback;")
                .output,
            "204800|c\n");
  std::ofstream(input, std::ios::trunc) << R"({"request":)";
  const auto errors = home.path() / "errors";
  EXPECT_EQ(
      call(home.path(), "submit_feedback - < '" + input.string() + "' >/dev/null 2>'" +
                            errors.string() + "'; echo rc=$?; grep -v INFO '" + errors.string() +
                            "'"),
      "rc=1\nthe arguments must be one JSON object: parse error at line 1, column 12: syntax "
      "error while parsing value - unexpected end of input; expected '[', '{', or a literal\n");
}

}  // namespace
}  // namespace zept::app
