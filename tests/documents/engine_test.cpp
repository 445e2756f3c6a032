// The context engine over real files and a real database: adapter choice, the first failure,
// the document cache read back with the sqlite3 command line, and the fingerprint checked
// against an independent SipHash.

#include "documents/engine.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/siphash.hpp"
#include "support/file_text.hpp"
#include "support/run_shell.hpp"
#include "support/storage_fixture.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::documents {
namespace {

namespace fs = std::filesystem;
using testing_support::write_file_text;

// The support scripts lie beside the fixtures folder, so the path goes up one level and down
// again. This needs ZEPT_TEST_FIXTURES without a trailing slash, since parent_path() would then
// strip only the slash.
const fs::path k_support = fs::path(ZEPT_TEST_FIXTURES).parent_path() / "support";

// Runs siphash13.py in a shell and returns what it prints. The argument stands in single quotes
// and the kind in none, so an argument must not hold a single quote. The newline that ends the
// output is dropped, because the result is compared with bare hash text.
std::string python_siphash(const std::string& kind, const std::string& argument) {
  auto out =
      testing_support::run_shell("/usr/bin/python3 '" + (k_support / "siphash13.py").string() +
                                 "' " + kind + " '" + argument + "'");
  if (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

// Sets access and modification time alike, to the microsecond. The ASSERT leaves only this helper,
// so a failed call marks the test as failed but the test goes on.
void set_modification_time(const fs::path& path, long seconds, long microseconds) {
  const timeval times[2] = {{seconds, microseconds}, {seconds, microseconds}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

class ContextEngineTest : public testing_support::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // build_context resolves links before it reports or stores a path. With a root that is already
    // canonical, the expected errors and file_path values can be built from m_root even where the
    // temporary directory lies behind a link.
    m_root = fs::canonical(m_files.path());
  }
  fs::path file(const std::string& name, const std::string& content) {
    write_file_text(m_root / name, content);
    return m_root / name;
  }
  // Asks for an engine anew on each call, so what a later call remembers of an earlier one has to
  // come from the database. With `cached` false the pointer stays null and the engine works
  // without a cache.
  Result<models::ContextPreview> build(const std::vector<std::string>& paths, bool cached = true) {
    std::shared_ptr<storage::db::Database> database;
    // The fixture keeps ownership of the database. The shared pointer therefore gets a deleter
    // that does nothing; the default one would delete the fixture's object when the call ends.
    if (cached)
      database = std::shared_ptr<storage::db::Database>(&db(), [](auto*) {});
    return make_context_engine(database).build_context(paths);
  }
  // A success gives "<ok>", so a case that should have failed shows up as a plain mismatch and
  // error() is not read from a result that has none.
  std::string error_of(const std::vector<std::string>& paths) {
    auto preview = build(paths);
    return preview ? "<ok>" : preview.error().display();
  }

  testing_support::TempDir m_files;
  fs::path m_root;
};

TEST(SipHash13, AgreesWithTheReferenceImplementation) {
  // The inputs are 0, 1, 15, 9 and 17 bytes long. SipHash takes in words of 8 bytes, so these
  // cover no input, a partial word alone, and one or two full words with a remainder.
  for (const std::string hex : {"", "00", "000102030405060708090a0b0c0d0e", "000102030405060708",
                                "ff00ff00ff00ff00ff00ff00ff00ff00ff"}) {
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    auto hasher = hash::sip13();
    // Fed in two pieces, to show that the stream does not depend on how it is cut.
    hasher.write(std::string_view(bytes).substr(0, bytes.size() / 3));
    // The cut falls after 5, 3 and 5 bytes for the inputs of 15, 9 and 17, each time inside a
    // word, so this write must complete what the first one began. For the two shortest inputs the
    // first write is empty.
    hasher.write(std::string_view(bytes).substr(bytes.size() / 3));
    EXPECT_EQ(hash::hex16(hasher.finish()), python_siphash("bytes", hex)) << hex;
  }
}

TEST_F(ContextEngineTest, FingerprintsMatchTheReference) {
  const fs::path small = file("small.txt", "hello");
  // Longer than the 4096 bytes past which an edit goes unseen, so both sides must agree on how a
  // large file is cut. The fraction of a second set next shows whether they treat the time alike
  // too.
  const fs::path large = file("large.bin", std::string(10000, 'q'));
  set_modification_time(large, 1700000000, 123456);
  fs::create_directories(m_root / "folder");
  for (const fs::path& path : {small, large, m_root / "folder"}) {
    EXPECT_EQ(file_fingerprint(path), python_siphash("fingerprint", path.string())) << path;
  }
  ::mkfifo((m_root / "pipe").c_str(), 0600);
  // From here on there is no fingerprint: a pipe, a missing path, a device, and a regular file
  // whose modification time lies before 1970.
  EXPECT_EQ(file_fingerprint(m_root / "pipe"), std::nullopt);
  EXPECT_EQ(file_fingerprint(m_root / "missing"), std::nullopt);
  EXPECT_EQ(file_fingerprint("/dev/zero"), std::nullopt);
  const fs::path old = file("old.txt", "x");
  set_modification_time(old, -10, 0);
  EXPECT_EQ(file_fingerprint(old), std::nullopt);
}

TEST_F(ContextEngineTest, ChoosesAdaptersAndEndsAtTheFirstFailure) {
  file("README", "plain");
  file("README.MD", "# md");
  file("config.toml", "a = 1");
  file("name.", "x");
  file("data.json", R"({"b": 2, "a": 1})");
  // A folder with a data file's extension: it must go to the folder adapter, so being a folder
  // outranks the name.
  fs::create_directories(m_root / "dir.csv");
  ::mkfifo((m_root / "p.txt").c_str(), 0600);
  ::mkfifo((m_root / "x.csv").c_str(), 0600);
  fs::create_symlink("/dev/zero", m_root / "z.csv");
  const std::string root = m_root.string();

  // README has no extension and is read as text, .MD counts in upper case, and the blanks around
  // the data.json path are trimmed before it is looked up.
  auto preview =
      build({root + "/README", root + "/README.MD", " " + root + "/data.json ", root + "/dir.csv"},
            false);
  ASSERT_TRUE(preview) << preview.error().display();
  ASSERT_EQ(preview->items.size(), 4u);
  EXPECT_EQ(preview->items[0].metadata["adapter"], "text");
  EXPECT_EQ(preview->items[1].metadata["adapter"], "markdown");
  // The JSON is parsed and written again with sorted keys and two-space indentation, hence "a"
  // before "b" although the file has them the other way round.
  EXPECT_EQ(preview->items[2].content, "{\n  \"a\": 1,\n  \"b\": 2\n}");
  EXPECT_EQ(preview->items[3].metadata["adapter"], "folder");
  EXPECT_EQ(preview->summary, "4 context item(s)");
  EXPECT_FALSE(preview->redacted);

  // A readable file ahead of a bad path does not save the call: the result is the error alone. The
  // .txt and .csv cases differ on purpose. A missing file or pipe named .txt finds no adapter,
  // while .csv is matched by name, so the failure comes later, from opening the file. The null
  // byte case gives its length of 3, or the string would end after "x".
  const struct {
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {{root + "/README", "a/../b"}, "permission denied: path traversal rejected"},
      {{std::string("x\0y", 3)}, "permission denied: path contains null byte"},
      {{root + "/config.toml"}, "validation error: no adapter for " + root + "/config.toml"},
      {{root + "/name."}, "validation error: no adapter for " + root + "/name."},
      {{root + "/missing.txt"}, "validation error: no adapter for " + root + "/missing.txt"},
      {{root + "/p.txt"}, "validation error: no adapter for " + root + "/p.txt"},
      {{root + "/README", root + "/missing.csv"}, "No such file or directory"},
      {{root + "/x.csv"}, "not a regular file: " + root + "/x.csv"},
      // The path is resolved to what the link names before any adapter sees it.
      {{root + "/z.csv"}, "validation error: no adapter for /dev/zero"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.paths), c.error) << c.paths.back();
  // No paths at all is a success with an empty list, not an error.
  auto empty = build({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(zept::json::to_json_text(*empty),
            R"j({"items":[],"summary":"0 context item(s)","redacted":false})j");
}

TEST_F(ContextEngineTest, ServesUnchangedFilesFromTheCache) {
  const fs::path notes = file("notes.txt", std::string(5000, 'a'));
  set_modification_time(notes, 1700000000, 0);
  const std::string path = notes.string();

  // The same path twice in one call: the first item writes the row and the second is read from it,
  // so both carry one id.
  auto first = build({path, path});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->items[0].id, first->items[1].id);
  const std::string hash = *file_fingerprint(notes);
  EXPECT_EQ(hash, python_siphash("fingerprint", path));
  EXPECT_EQ(cli("SELECT file_hash, file_path FROM document_cache;"), hash + "|" + path + "\n");
  const std::string stored = cli("SELECT content_json FROM document_cache;");
  EXPECT_TRUE(stored.starts_with("[{\"id\":\"" + first->items[0].id + "\",\"source\":")) << stored;

  // A second call: the same id, no new row.
  auto second = build({path});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->items[0].id, first->items[0].id);
  EXPECT_EQ(cli("SELECT count(*) FROM document_cache;"), "1\n");

  // An edit past byte 4096 that keeps size and time is not seen.
  write_file_text(notes, std::string(4999, 'a') + "b");
  set_modification_time(notes, 1700000000, 0);
  auto stale = build({path});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->items[0].content, std::string(5000, 'a'));

  // A new modification time: a new row and a new id; the old row stays.
  set_modification_time(notes, 1700000001, 0);
  auto renewed = build({path});
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->items[0].id, first->items[0].id);
  EXPECT_EQ(renewed->items[0].content.back(), 'b');
  EXPECT_EQ(cli("SELECT count(*) FROM document_cache;"), "2\n");

  // A damaged row is passed over and replaced.
  cli("UPDATE document_cache SET content_json = '[{\"id\": 1' WHERE file_hash = '" +
      *file_fingerprint(notes) + "';");
  // The broken JSON counts as a miss, so the file is read again under a new id. The count below is
  // taken by that id, which shows that the new content reached the table.
  auto repaired = build({path});
  ASSERT_TRUE(repaired);
  EXPECT_NE(repaired->items[0].id, renewed->items[0].id);
  EXPECT_EQ(cli("SELECT count(*) FROM document_cache WHERE content_json LIKE '[{\"id\":\"" +
                repaired->items[0].id + "%';"),
            "1\n");

  // Without a database the same content comes out under fresh ids, and nothing is written.
  cli("DELETE FROM document_cache;");
  auto uncached = build({path, path}, false);
  ASSERT_TRUE(uncached);
  EXPECT_NE(uncached->items[0].id, uncached->items[1].id);
  EXPECT_EQ(uncached->items[0].content, repaired->items[0].content);
  EXPECT_EQ(cli("SELECT count(*) FROM document_cache;"), "0\n");
}

TEST_F(ContextEngineTest, ReusesAFolderListingUntilTheFolderChanges) {
  fs::create_directories(m_root / "dir");
  write_file_text(m_root / "dir" / "a.txt", "1");
  // Puts the folder's time well in the past. Otherwise adding b.txt later could fall within the
  // same clock tick as the folder's creation and leave the time unchanged.
  set_modification_time(m_root / "dir", 1700000000, 0);
  const std::string dir = (m_root / "dir").string();
  auto first = build({dir});
  ASSERT_TRUE(first);
  // Rewriting an existing file touches the file's own time but not its folder's, so the listing
  // with the old size is served again.
  write_file_text(m_root / "dir" / "a.txt", "12345");  // size changes inside, folder time kept
  auto second = build({dir});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->items[0].content, first->items[0].content);
  write_file_text(m_root / "dir" / "b.txt", "new");  // a new entry changes the folder's time
  auto third = build({dir});
  ASSERT_TRUE(third);
  EXPECT_NE(third->items[0].content.find("b.txt"), std::string::npos);
}

TEST_F(ContextEngineTest, MasksMatchesOfRedactionPatterns) {
  const fs::path secret = file("secret.txt", "key=abc123 and key=zz9");
  std::vector<std::unique_ptr<re2::RE2>> patterns;
  patterns.push_back(std::make_unique<re2::RE2>("key=[a-z0-9]+"));
  // Built directly so as to pass in patterns, with a null database. The engine takes over the
  // compiled patterns.
  ContextEngine engine(standard_adapters(), std::move(patterns), nullptr);
  auto preview =
      engine.build_context({secret.string(), file("plain.txt", "nothing here").string()});
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->items[0].content, "[REDACTED] and [REDACTED]");
  EXPECT_EQ(preview->items[1].content, "nothing here");
  // The flag speaks for the whole preview: one masked item out of two is enough to set it.
  EXPECT_TRUE(preview->redacted);
}

}  // namespace
}  // namespace zept::documents
