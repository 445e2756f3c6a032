/*
 * Checks where the model catalog lives, what the built-in one contains, how it is loaded from disk
 * and how an entry turns into a profile. The file tests work in a TempHome and hand its catalog
 * path to load_model_manifest. A freshly created file is compared with a fixture into which the
 * loaded catalog's own time stamp is put. After a load that must fail, the tests look at the disk
 * again, since an error also has to leave what was there untouched.
 */
#include "models/catalog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/text.hpp"
#include "base/time.hpp"
#include "models/builtin_catalog.hpp"
#include "support/file_text.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::models::manifest {
namespace {

using testing_support::read_file_text;
using testing_support::TempHome;
using testing_support::write_file_text;

// The file the built-in catalog must produce, written from the catalog's table by hand, with
// its time stamp put in.
std::string expected_builtin_file(std::string_view updated_at) {
  // The stamp is taken when the catalog is made and cannot be known beforehand, so the fixture
  // holds a marker in its place.
  return text::replace_all(read_file_text(ZEPT_TEST_FIXTURES "/builtin_models_manifest.json"),
                           "@UPDATED_AT@", updated_at);
}

TEST(ModelCatalog, LivesBesideTheDatabaseInTheHomeFolder) {
  TempHome home;
  EXPECT_EQ(models_manifest_path(), home.catalog_path());
}

TEST(ModelCatalog, BuiltInCatalogHasSixteenEntriesAndAFreshTimeStamp) {
  // Read before the catalog is built, which makes it a lower bound for the stamp.
  const auto before = time::now();
  const auto catalog = default_model_manifest();
  EXPECT_EQ(catalog.version, "1.0.0");
  // Ends the test on a wrong count, because models[4] is indexed further down.
  ASSERT_EQ(catalog.models.size(), 16u);
  const auto stamp = time::parse_rfc3339(catalog.updated_at);
  ASSERT_TRUE(stamp.has_value()) << catalog.updated_at;
  EXPECT_TRUE(catalog.updated_at.ends_with("+00:00")) << catalog.updated_at;
  // The second of slack allows for a text form that drops fractions: built at 12:00:00.9 and
  // written as 12:00:00, the stamp would lie before the lower bound.
  EXPECT_GE(*stamp, before - std::chrono::seconds(1));

  int recommended = 0;
  for (const auto& entry : catalog.models) {
    // Each id is the provider id, "-", and the model id with "-", "." and ":" made "_".
    std::string model = entry.model_id;
    // Only the model part is changed. Provider "openai" with model "gpt-4o-mini" gives
    // "openai-gpt_4o_mini": the dash after the provider is added later and stays.
    for (char& c : model) {
      if (c == '-' || c == '.' || c == ':')
        c = '_';
    }
    EXPECT_EQ(entry.id, entry.provider_id + "-" + model);
    EXPECT_TRUE(entry.enabled);
    recommended += entry.recommended ? 1 : 0;
  }
  EXPECT_EQ(recommended, 3);
  // The place counts as well as the id: the last-resort profile has to be the fifth entry, so
  // reordering the table fails here.
  EXPECT_EQ(catalog.models[4].id, k_last_resort_profile_id);
}

TEST(ModelCatalog, FirstLoadCreatesTheFileAndLaterLoadsNeverRewriteIt) {
  TempHome home;
  const auto path = home.catalog_path();
  auto first = load_model_manifest(path);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  // The stamp comes from the returned catalog, so this also shows that the caller and the file got
  // the same one.
  EXPECT_EQ(read_file_text(path), expected_builtin_file(first->updated_at));

  // Equal contents would not reveal a rewrite with the same text. A replacement by rename gives
  // another inode and a write in place another modification time, so both are compared.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto second = load_model_manifest(path);
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(*second, *first);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Nothing but the catalog is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ModelCatalog, AFileThatExistsIsNeverReplaced) {
  TempHome home;
  const auto path = home.catalog_path();

  // Empty, cut short by a crash, or edited into something else: reported, kept as it is.
  for (const std::string_view text : {"", "{\"version\": \"1.0.0\", \"upd", "[]"}) {
    write_file_text(path, text);
    auto loaded = load_model_manifest(path);
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Validation);
    // Only the start is compared: the path has to be named, while the parser's reason after it
    // depends on the text.
    EXPECT_TRUE(loaded.error().text().starts_with("Failed to parse model manifest at " +
                                                  path.string() + ": "))
        << loaded.error().text();
    EXPECT_EQ(read_file_text(path), text);
  }

  // A folder in the file's place cannot be read: an error, not a missing catalog.
  std::filesystem::remove(path);
  // The loop's last file was removed first, since a folder cannot be created where a file holds
  // the name.
  std::filesystem::create_directory(path);
  auto unreadable = load_model_manifest(path);
  ASSERT_FALSE(unreadable.has_value());
  // The Plain kind sets a failed read apart from bad contents, which are reported as Validation
  // above.
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Plain);
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(ModelCatalog, EntryBecomesAProfileWithItsOwnSettingsOnly) {
  const ModelManifestItem entry{.id = "ollama-x",
                                .provider_id = "ollama",
                                .model_id = "x:1",
                                .name = "X",
                                .description = std::nullopt,
                                .badge = "B",
                                .category = "local",
                                .temperature = std::nullopt,
                                .max_tokens = 77,
                                .context_window = 4096,
                                .recommended = true,
                                .enabled = true};
  // Badge, category, context window and the two flags have no place in the profile. The absent
  // temperature stays absent: no default is filled in on the way.
  EXPECT_EQ(profile_from_entry(entry), (ModelProfile{.id = "ollama-x",
                                                     .name = "X",
                                                     .description = std::nullopt,
                                                     .provider_id = "ollama",
                                                     .model_id = "x:1",
                                                     .temperature = std::nullopt,
                                                     .max_tokens = 77}));
}

}  // namespace
}  // namespace zept::models::manifest
