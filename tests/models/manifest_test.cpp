/*
 * Checks the text form of the model catalog and the file that holds it. sample_manifest() and
 * k_sample_text are the same catalog as a value and as text; encoding, parsing and the trip
 * through a file are all compared with this pair, so a change to one needs the matching change to
 * the other. The refusal cases each name the exact fault. The file tests run in a temporary folder
 * and also check what is left on disk after a failure.
 */
#include "models/manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/read_cases.hpp"
#include "support/temp_dir.hpp"

namespace zept::models {
namespace {

using testing_support::ReadCase;
using testing_support::TempDir;

// The first entry fills every optional member and the second leaves nearly all of them empty, so
// both the written value and the written null are covered. The quotes in the description have to
// be escaped, the ampersand in the badge must not be.
ModelManifest sample_manifest() {
  ModelManifestItem full{.id = "openai-gpt_4o_mini",
                         .provider_id = "openai",
                         .model_id = "gpt-4o-mini",
                         .name = "GPT-4o Mini (OpenAI)",
                         .description = "Fast \"and\" cheap",
                         .badge = "Fast & Economical",
                         .category = "fast",
                         .temperature = 0.3,
                         .max_tokens = 4096,
                         .context_window = 128000,
                         .recommended = true,
                         .enabled = true};
  ModelManifestItem minimal{
      .id = "ollama-x", .provider_id = "ollama", .model_id = "x:latest", .name = "X"};
  // A whole number in a floating point member: it has to be written as 1.0, not as 1.
  minimal.temperature = 1.0;
  // An absent "enabled" is read as true, so only false shows that the member is really written and
  // read back.
  minimal.enabled = false;
  return ModelManifest{
      .version = "1.0.0", .updated_at = "2024-06-01T12:00:00.5+00:00", .models = {full, minimal}};
}

// Compared byte for byte: two blanks for each level, members in the order they are declared, null
// for an empty optional and no line break at the end.
constexpr std::string_view k_sample_text = R"m({
  "version": "1.0.0",
  "updated_at": "2024-06-01T12:00:00.5+00:00",
  "models": [
    {
      "id": "openai-gpt_4o_mini",
      "provider_id": "openai",
      "model_id": "gpt-4o-mini",
      "name": "GPT-4o Mini (OpenAI)",
      "description": "Fast \"and\" cheap",
      "badge": "Fast & Economical",
      "category": "fast",
      "temperature": 0.3,
      "max_tokens": 4096,
      "context_window": 128000,
      "recommended": true,
      "enabled": true
    },
    {
      "id": "ollama-x",
      "provider_id": "ollama",
      "model_id": "x:latest",
      "name": "X",
      "description": null,
      "badge": null,
      "category": null,
      "temperature": 1.0,
      "max_tokens": null,
      "context_window": null,
      "recommended": false,
      "enabled": false
    }
  ]
})m";

TEST(ModelManifestEncoding, WritesThePrettyFormWithoutAFinalLineBreak) {
  EXPECT_EQ(manifest::encode_model_manifest(sample_manifest()), k_sample_text);
  // An empty list stays on one line as [], without a break between the brackets.
  EXPECT_EQ(manifest::encode_model_manifest(ModelManifest{.version = "v", .updated_at = "t"}),
            "{\n  \"version\": \"v\",\n  \"updated_at\": \"t\",\n  \"models\": []\n}");
  // The bridge carries the compact form with the same keys.
  EXPECT_EQ(json::to_json_text(ModelManifest{.version = "v", .updated_at = "t"}),
            R"({"version":"v","updated_at":"t","models":[]})");
}

TEST(ModelManifestReader, ReadsBackWhatItWritesAndFillsDefaults) {
  auto read = manifest::parse_model_manifest(k_sample_text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, sample_manifest());

  // Unknown members are skipped whatever they hold, even "providerId" with a number in it, and the
  // stamp may be any text. Entries may be objects or arrays, mixed in one list. The blank and line
  // breaks after the closing brace are allowed.
  auto minimal = manifest::parse_model_manifest(
      R"({"version":"1","updated_at":"any text","extra":{"x":[1]},"models":[)"
      R"({"id":"a","provider_id":"p","model_id":"m","name":"n","providerId":5,"temperature":1},)"
      R"(["b","p","m","n"],["c","p","m","n","d",null,null,0.5,8192,null,true]]} )"
      "\n\n");
  ASSERT_TRUE(minimal) << minimal.error();
  ASSERT_EQ(minimal->models.size(), 3u);
  const auto& a = minimal->models[0];
  EXPECT_FALSE(a.description || a.badge || a.category || a.max_tokens || a.context_window);
  // The text has the integer 1; a floating point member accepts it.
  EXPECT_EQ(a.temperature, 1.0);
  EXPECT_FALSE(a.recommended);
  EXPECT_TRUE(a.enabled);
  // Four elements are enough for an entry in array form: they fill id, provider, model and name,
  // and the rest take their defaults.
  EXPECT_EQ(minimal->models[1],
            (ModelManifestItem{.id = "b", .provider_id = "p", .model_id = "m", .name = "n"}));
  // This array has eleven elements: "d" is the description, 0.5 the temperature, 8192 the token
  // limit and the last one "recommended". The twelfth, "enabled", is absent and therefore true.
  EXPECT_EQ(minimal->models[2].max_tokens, 8192u);
  EXPECT_TRUE(minimal->models[2].recommended);
  EXPECT_TRUE(minimal->models[2].enabled);

  // The catalog itself may be an array too, holding version, stamp and list in that order.
  auto top_array = manifest::parse_model_manifest(R"(["1","t",[]])");
  ASSERT_TRUE(top_array);
  EXPECT_TRUE(top_array->models.empty());
}

class ModelManifestRefusal : public testing::TestWithParam<ReadCase> {};

TEST_P(ModelManifestRefusal, NamesTheFault) {
  testing_support::expect_read_case<ModelManifest>(GetParam());
}

// ENTRY puts its argument into the models list of an otherwise complete catalog, and NAMED
// supplies the four required members, so a case can have a single fault. Both rely on neighbouring
// string literals being joined, so the argument has to be a literal and not a variable.
#define ENTRY(members) R"({"version":"1","updated_at":"t","models":[)" members "]}"
#define NAMED R"("id":"a","provider_id":"p","model_id":"m","name":"n")"

// Absent and null differ: "enabled" may be left out but not be null. Limits on numbers are strict:
// 4096.0 is refused although it is whole, and 4294967296 is one more than a u32 can hold. A byte
// order mark at the start is refused, not skipped. An array entry with 3 elements lacks the name,
// and one with 13 has one more than there are members.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelManifestRefusal,
    testing::Values(
        ReadCase{"{}", "missing field `version`"},
        ReadCase{R"({"version":"1","updated_at":"t"})", "missing field `models`"},
        ReadCase{R"({"version":"1","updatedAt":"t","models":[]})", "missing field `updated_at`"},
        ReadCase{R"({"version":1,"updated_at":"t","models":[]})",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{R"({"version":"1","version":"2","updated_at":"t","models":[]})",
                 "duplicate field `version`"},
        ReadCase{R"(["1","t"])", "invalid length 2, expected struct ModelManifest with 3 elements"},
        ReadCase{"\"catalog\"", "invalid type: string \"catalog\", expected struct ModelManifest"},
        ReadCase{"\xEF\xBB\xBF{\"version\":\"1\",\"updated_at\":\"t\",\"models\":[]}",
                 "expected value at line 1 column 1"},
        ReadCase{ENTRY(R"({"id":"a","provider_id":"p","model_id":"m"})"), "missing field `name`"},
        ReadCase{ENTRY("{" NAMED R"(,"enabled":null})"), "invalid type: null, expected a boolean"},
        ReadCase{ENTRY("{" NAMED R"(,"max_tokens":4096.0})"),
                 "invalid type: floating point `4096.0`, expected u32"},
        ReadCase{ENTRY("{" NAMED R"(,"context_window":4294967296})"),
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{ENTRY("{" NAMED R"(,"max_tokens":-1})"),
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{ENTRY("{" NAMED R"(,"id":"b"})"), "duplicate field `id`"},
        ReadCase{ENTRY(R"(["a","p","m"])"),
                 "invalid length 3, expected struct ModelManifestItem with 12 elements"},
        ReadCase{ENTRY(R"(["a","p","m","n",null,null,null,null,null,null,false,true,1])"),
                 "invalid length 13, expected fewer elements in array"},
        ReadCase{ENTRY("null"), "invalid type: null, expected struct ModelManifestItem"}));

#undef ENTRY
#undef NAMED

TEST(ModelManifestReader, RefusesTextAfterTheValue) {
  // Only white space may follow the value, and an empty text is an error, not an empty catalog.
  EXPECT_FALSE(manifest::parse_model_manifest(R"({"version":"1","updated_at":"t","models":[]} x)"));
  EXPECT_FALSE(manifest::parse_model_manifest(""));
}

// Binary mode keeps line ends as they are on disk, which a comparison of bytes depends on.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(ModelManifestFile, IsWrittenByteForByteAndReadBack) {
  TempDir home;
  // The inner folder does not exist yet, so the write below has to create it as well.
  const auto path = home.path() / ".zept" / "models.manifest.json";

  // The outer result says that nothing went wrong, the inner optional that there is no catalog. A
  // caller has to test both before using the value.
  auto missing = manifest::read_model_manifest_file(path);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  ASSERT_TRUE(manifest::write_model_manifest(path, sample_manifest()));
  EXPECT_EQ(file_bytes(path), k_sample_text);
  auto read = manifest::read_model_manifest_file(path);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, sample_manifest());
  // Only the file itself is left in the folder: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ModelManifestFile, ReportsAFileThatDoesNotParseAndLeavesItAsItIs) {
  TempDir home;
  const auto path = home.path() / "models.manifest.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << "{}";
  auto read = manifest::read_model_manifest_file(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "validation error: Failed to parse model manifest at " +
                                        path.string() + ": missing field `version`");
  EXPECT_EQ(file_bytes(path), "{}");

  // An empty file does exist, so it counts as one that does not parse and not as missing.
  std::ofstream(path, std::ios::trunc) << "";
  auto empty = manifest::read_model_manifest_file(path);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ErrorKind::Validation);

  // The byte 0xFF occurs nowhere in valid UTF-8. The hex escape ends at the backslash after it; a
  // hex digit placed there would become part of it.
  std::ofstream(path, std::ios::trunc | std::ios::binary) << "{\"version\":\"\xff\"}";
  auto not_utf8 = manifest::read_model_manifest_file(path);
  ASSERT_FALSE(not_utf8);
  // The bare message, without the prefix of a parse failure, shows that the bytes are refused
  // before any parsing: the missing members are not reported.
  EXPECT_EQ(not_utf8.error().display(), "stream did not contain valid UTF-8");
}

TEST(ModelManifestFile, CountsOnlyAMissingFileAsMissing) {
  TempDir home;
  // A folder where the file should be cannot be read: that is an error, not a missing catalog
  // that the caller would replace.
  const auto path = home.path() / "models.manifest.json";
  std::filesystem::create_directory(path);
  auto read = manifest::read_model_manifest_file(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::Plain);

  // Replacing it fails too, and leaves no temporary file behind.
  std::ofstream(path / "keep") << "x";
  EXPECT_FALSE(manifest::write_model_manifest(path, sample_manifest()));
  // The one entry is the folder that bears the catalog's name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(file_bytes(path / "keep"), "x");
}

}  // namespace
}  // namespace zept::models
