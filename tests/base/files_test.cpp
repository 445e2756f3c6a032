#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace zept::files {
namespace {

TEST(WriteAtomically, ReplacesTheContentAndKeepsThePermissionBits) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_atomically(path, "old"));
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(write_atomically(path, "new content"));

  auto read = read_if_exists(path);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, "new content");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A FIFO without a writer would hold an ordinary open for ever, and a device would be read without
// end: every way of reading or writing a user's path refuses them at once, also behind a link,
// and leaves them as they were.
TEST(UserFiles, OnlyRegularFilesAreOpened) {
  testing_support::TempDir dir;
  const auto fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto device = dir.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", device);
  for (const auto& path : {fifo, device}) {
    const std::string refused = "not a regular file: " + path.string();
    auto text_of = [](const auto& result) {
      return result ? std::string("<accepted>") : result.error().display();
    };
    EXPECT_EQ(text_of(read_if_exists(path)), refused);
    EXPECT_EQ(text_of(read_regular_file(path)), refused);
    EXPECT_EQ(text_of(RegularFile::open(path)), refused);
    EXPECT_EQ(text_of(append(path, "x")), refused);
    EXPECT_EQ(text_of(write_atomically(path, "x")), refused);
    EXPECT_EQ(text_of(refuse_special_file(path)), refused);
  }
  struct stat status {};
  ASSERT_EQ(::stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  // Nothing was left behind by the refused writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);

  // A regular file reads as before, through a descriptor that blocks as usual; a missing file is
  // no error where "not there" is an answer.
  const auto regular = dir.path() / "notes.txt";
  ASSERT_TRUE(write_atomically(regular, "hello"));
  ASSERT_TRUE(append(regular, " world"));
  auto file = RegularFile::open(regular);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->read_up_to(5).value_or(""), "hello");
  EXPECT_EQ(file->read_rest().value_or(""), " world");
  EXPECT_TRUE(refuse_special_file(regular));
  EXPECT_TRUE(refuse_special_file(dir.path() / "missing"));
  auto missing = read_if_exists(dir.path() / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(read_regular_file(dir.path()).error().display(),
            "not a regular file: " + dir.path().string());

  // A link may be refused where only the file itself is wanted.
  std::filesystem::create_symlink(regular, dir.path() / "link.txt");
  EXPECT_TRUE(RegularFile::open(dir.path() / "link.txt"));
  EXPECT_FALSE(RegularFile::open(dir.path() / "link.txt", RegularFile::Links::Refuse));
}

}  // namespace
}  // namespace zept::files
