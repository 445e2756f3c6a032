/*
 * Checks the JSON form of project, file, memory, knowledge, feedback and status records, and the
 * readers for requests that submit feedback, store memory or ingest knowledge. The first part
 * builds records, often through the small helpers below, and compares the written text in whole or
 * in fragments. make_project_detail sorts a flat file list into zones before it is written. The
 * second part goes the other way: read_text turns request text into a struct or an error message,
 * from an object or from an array in declared order.
 */
#include "models/projects.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/read_cases.hpp"

namespace zept::models {
namespace {

using json::read_text;
using testing_support::ReadCase;

// The parse result is dereferenced without a check, so pass only literals that are valid RFC 3339
// times with an offset.
Timestamp at(std::string_view text) {
  return *time::parse_rfc3339(text);
}

// Sets just the identity, path and times. The scope, the permission flags and the optional fields
// keep their defaults, which is what lets the first test below pin those defaults in the text.
ProjectRecord bare_project() {
  ProjectRecord project;
  project.id = "0b7c5f5e-8f3b-4a5e-9d7a-2f1c3b4d5e6f";
  project.name = "Thesis";
  project.directory_path = "/home/ada/thesis";
  project.created_at = at("2024-05-01T10:20:30Z");
  project.updated_at = at("2024-05-01T10:20:30.250Z");
  return project;
}

// The size and both times are fixed, so records differ only in id, zone and path, the parts that
// the zone split depends on.
ProjectFileRecord file(std::string id, ProjectFileZone zone, std::string path) {
  ProjectFileRecord record;
  record.id = std::move(id);
  record.project_id = "p1";
  record.zone = zone;
  record.relative_path = std::move(path);
  record.size_bytes = 42;
  record.created_at = at("2024-05-01T10:20:30Z");
  record.updated_at = at("2024-05-01T10:20:30Z");
  return record;
}

// The defaults grant the least: scope project_only and the four allow flags false. A change to a
// default in the struct will fail here even if the writer is untouched.
TEST(ProjectRecordJson, WritesEveryMemberInOrderWithNullForAbsentValues) {
  auto project = bare_project();
  EXPECT_EQ(json::to_json_text(project),
            R"({"id":"0b7c5f5e-8f3b-4a5e-9d7a-2f1c3b4d5e6f","name":"Thesis","description":null,)"
            R"("agentId":null,"modelProfileId":null,"templateId":null,)"
            R"("directoryPath":"/home/ada/thesis","harnessScope":"project_only",)"
            R"("allowInternet":false,"allowOsFilesystem":false,"allowShell":false,)"
            R"("allowMcp":false,"tokenBudgetWarningThreshold":null,)"
            R"("costBudgetUsdThreshold":null,"createdAt":"2024-05-01T10:20:30Z",)"
            R"("updatedAt":"2024-05-01T10:20:30.250Z"})");

  // From here the same record is changed and only fragments are searched for, so the full text
  // need not be repeated. Each fragment includes the member name, and some include the
  // neighbouring member, to tie the value to its place.
  project.description = "Chapter \"one\"\n";
  project.harness_scope = HarnessScope::FullAccess;
  project.allow_shell = true;
  project.token_budget_warning_threshold = 100000;
  project.cost_budget_usd_threshold = 5.0;
  auto text = json::to_json_text(project);
  EXPECT_NE(text.find(R"("description":"Chapter \"one\"\n")"), std::string::npos);
  EXPECT_NE(text.find(R"("harnessScope":"full_access")"), std::string::npos);
  // With shell allowed and MCP still off, a writer that mixed up the two flags would be caught.
  EXPECT_NE(text.find(R"("allowShell":true,"allowMcp":false)"), std::string::npos);
  EXPECT_NE(text.find(R"("tokenBudgetWarningThreshold":100000,"costBudgetUsdThreshold":5.0,)"),
            std::string::npos);
}

// Files keep their list order within a zone: f2 comes before f3 although its path, b.txt, sorts
// after a.txt. The output file stands first in the list, so the split cannot depend on input files
// coming first.
TEST(ProjectDetailJson, SplitsFilesByZoneInListOrderAndWritesNullForNoProject) {
  std::vector<ProjectFileRecord> files{file("f1", ProjectFileZone::Output, "report.pdf"),
                                       file("f2", ProjectFileZone::Input, "b.txt"),
                                       file("f3", ProjectFileZone::Input, "a.txt")};
  auto detail = make_project_detail(bare_project(), files);
  ASSERT_EQ(detail.input_files.size(), 2u);
  EXPECT_EQ(detail.input_files[0].id, "f2");
  EXPECT_EQ(detail.input_files[1].id, "f3");
  EXPECT_TRUE(detail.workings_files.empty());
  ASSERT_EQ(detail.output_files.size(), 1u);

  auto text = project_detail_to_json_text(detail);
  // The first twelve characters, {"project":{, show that the project comes first and is nested as
  // an object, not merged into the outer one.
  EXPECT_EQ(text.substr(0, 12), R"({"project":{)");
  EXPECT_NE(text.find(R"(,"workingsFiles":[],"outputFiles":[{"id":"f1",)"), std::string::npos);
  EXPECT_EQ(json::to_json_text(files[0]),
            R"({"id":"f1","projectId":"p1","zone":"output","relativePath":"report.pdf",)"
            R"("sizeBytes":42,"mimeType":null,"checksum":null,)"
            R"("createdAt":"2024-05-01T10:20:30Z","updatedAt":"2024-05-01T10:20:30Z"})");

  // A project that was not found is passed as nullopt and becomes the JSON word null, not an empty
  // object.
  EXPECT_EQ(project_detail_to_json_text(std::nullopt), "null");
}

// Keys of the stored value are sorted at each depth, while the record's own members keep declared
// order. Null inside the value is kept as data.
TEST(MemoryRecordsJson, WriteValuesSortedAndScoresInSinglePrecision) {
  MemoryRecord memory{.key = "k",
                      .value = *json::parse_text(R"({"z":1,"a":{"y":null,"b":[1.5]}})"),
                      .created_at = at("2024-01-02T03:04:05Z"),
                      .updated_at = at("2024-01-02T03:04:05.000001Z")};
  EXPECT_EQ(json::to_json_text(memory),
            R"({"key":"k","value":{"a":{"b":[1.5],"y":null},"z":1},)"
            R"("createdAt":"2024-01-02T03:04:05Z","updatedAt":"2024-01-02T03:04:05.000001Z"})");

  // The score is a float and must be printed as one. Widened to double, 0.1f would show as
  // 0.10000000149011612, where the shortest text that gives back the same float is 0.1.
  MemorySearchHit hit{.key = "k",
                      .value = json::Value(),
                      .score = 0.1f,
                      .created_at = memory.created_at,
                      .updated_at = memory.created_at};
  EXPECT_EQ(json::to_json_text(hit),
            R"({"key":"k","value":null,"score":0.1,"createdAt":"2024-01-02T03:04:05Z",)"
            R"("updatedAt":"2024-01-02T03:04:05Z"})");
  // A NaN score becomes null, since JSON has no way to write it.
  hit.score = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(json::to_json_text(hit).find(R"("score":null,)"), std::string::npos);
}

TEST(KnowledgeAndStatusJson, WriteTheirMembersInOrder) {
  IngestKnowledgeResult result{.count = 1,
                               .keys = {"project:p1:knowledge:abc"},
                               .items = {{.key = "project:p1:knowledge:abc",
                                          .title = "Title",
                                          .content = "Body",
                                          .tags = {"a", "b"}}}};
  EXPECT_EQ(json::to_json_text(result),
            R"({"count":1,"keys":["project:p1:knowledge:abc"],"items":[{"key":)"
            R"("project:p1:knowledge:abc","title":"Title","content":"Body","tags":["a","b"]}]})");

  RuntimeStatus status{.version = "0.3.3",
                       .active_runs = 2,
                       .db_path = "/home/ada/.zept/zept.db",
                       .tools_registered = 15};
  EXPECT_EQ(json::to_json_text(status),
            R"({"version":"0.3.3","activeRuns":2,"dbPath":"/home/ada/.zept/zept.db",)"
            R"("toolsRegistered":15})");

  ContextPreview preview{.items = {{.id = "i1",
                                    .source = "/p/a.txt",
                                    .mime = std::nullopt,
                                    .content = "text",
                                    .metadata = json::Value()}},
                         .summary = "1 context item(s)",
                         .redacted = false};
  // The last piece uses the delimiter j because its text contains item(s)" and a plain raw string
  // would end at that bracket and quote.
  EXPECT_EQ(json::to_json_text(preview),
            R"({"items":[{"id":"i1","source":"/p/a.txt","mime":null,"content":"text",)"
            R"j("metadata":null}],"summary":"1 context item(s)","redacted":false})j");

  // Only two fields are set; the three details of a newer version stay absent and are written as
  // null, not left out.
  UpdateInfo none{.available = false, .current_version = "0.3.3"};
  EXPECT_EQ(json::to_json_text(none),
            R"({"available":false,"currentVersion":"0.3.3","targetVersion":null,)"
            R"("releaseNotes":null,"publishedAt":null})");

  // 255 is the largest value an 8-bit rating can hold. It has to come out as a number and not as a
  // character, which is how C++ streams would print a uint8_t.
  FeedbackRecord feedback{.id = "f",
                          .rating = 255,
                          .category = "general",
                          .message = "Great",
                          .contact = std::nullopt,
                          .created_at = at("2024-01-02T03:04:05Z")};
  EXPECT_EQ(json::to_json_text(feedback),
            R"({"id":"f","rating":255,"category":"general","message":"Great","contact":null,)"
            R"("createdAt":"2024-01-02T03:04:05Z"})");
}

// The values come from the struct's defaults, so a default-constructed record is complete. Its
// names are in snake case, unlike the camel case of the other records here, and the arrow is
// written as raw UTF-8 bytes, not as an escape.
TEST(PdfPlatformInfoJson, ReportsTheLinuxFactsWithSnakeCaseNamesAndARawArrow) {
  EXPECT_EQ(json::to_json_text(PdfPlatformInfo{}),
            "{\"os\":\"linux\",\"webview_engine\":\"WebKitGTK\","
            "\"supports_programmatic_pdf\":false,\"supports_page_numbers\":false,"
            "\"save_as_pdf_method\":\"Print dialog \xE2\x86\x92 'Print to File'\"}");
}

// --- readers ---------------------------------------------------------------------------------

class SubmitFeedbackRefusal : public testing::TestWithParam<ReadCase> {};

TEST_P(SubmitFeedbackRefusal, NamesTheFault) {
  testing_support::expect_read_case<SubmitFeedbackRequest>(GetParam());
}

// The rating must be an integer from 0 to 255, so 256 and -1 are invalid values, while 4.0 is an
// invalid type. An empty category passes and a null one does not, which is why the rating cases
// can use "" and still reach the rating's error. Arrays need four elements, nulls included.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitFeedbackRefusal,
    testing::Values(
        ReadCase{R"({"message":"hi"})", "missing field `category`"},
        ReadCase{R"({"category":"","message":"hi","rating":256})",
                 "invalid value: integer `256`, expected u8"},
        ReadCase{R"({"category":"","message":"hi","rating":-1})",
                 "invalid value: integer `-1`, expected u8"},
        ReadCase{R"({"category":"","message":"hi","rating":4.0})",
                 "invalid type: floating point `4.0`, expected u8"},
        ReadCase{R"({"category":null,"message":"hi"})", "invalid type: null, expected a string"},
        ReadCase{R"([null,"","hi"])",
                 "invalid length 3, expected struct SubmitFeedbackRequest with 4 elements"},
        ReadCase{R"([null,"","hi",null,null])",
                 "invalid length 5, expected fewer elements in array"},
        ReadCase{R"("feedback")",
                 "invalid type: string \"feedback\", expected struct SubmitFeedbackRequest"}));

// The reader checks form and not meaning: an empty category is accepted and the spaces around "
// word  " are kept. Trimming or refusing such text is left to whoever uses the request. An unknown
// member may hold nested data and is skipped whole.
TEST(SubmitFeedbackRequestReader, AcceptsObjectAndArrayFormsAndIgnoresUnknownMembers) {
  auto object = read_text<SubmitFeedbackRequest>(
      R"({"category":"","message":"  word  ","rating":255,"extra":{"deep":[1]}})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->rating, 255);
  EXPECT_EQ(object->category, "");
  EXPECT_EQ(object->message, "  word  ");
  EXPECT_FALSE(object->contact);

  auto array = read_text<SubmitFeedbackRequest>(R"([null,"bug","text",null])");
  // In the array form a null keeps the place of an absent rating or contact, so "bug" at the
  // second position is still the category.
  ASSERT_TRUE(array) << array.error();
  EXPECT_FALSE(array->rating);
  EXPECT_EQ(array->category, "bug");
}

// A missing value and a null value are different things here: the first is an error, the second
// stores JSON null. Treating null as absent would make it impossible to store one.
TEST(UpsertMemoryRequestReader, NeedsTheValueMemberButAcceptsNull) {
  auto missing = read_text<UpsertMemoryRequest>(R"({"key":"k"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `value`");

  auto null_value = read_text<UpsertMemoryRequest>(R"({"key":"k","value":null})");
  ASSERT_TRUE(null_value);
  EXPECT_TRUE(null_value->value.is_null());

  // The value is taken as it is, whatever its shape, and dump sorts its keys, so b and a change
  // places. An array that stops after the key is reported by length, where the object form names
  // the missing field.
  auto array = read_text<UpsertMemoryRequest>(R"(["k",{"b":1,"a":2}])");
  ASSERT_TRUE(array);
  EXPECT_EQ(json::dump(array->value), R"({"a":2,"b":1})");
  auto short_array = read_text<UpsertMemoryRequest>(R"(["k"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(),
            "invalid length 1, expected struct UpsertMemoryRequest with 2 elements");
}

// Project and agent are optional, and null means the same as leaving the member out. Prompt and
// content are required.
TEST(IngestKnowledgeRequestReader, NeedsPromptAndContentOnly) {
  auto minimal =
      read_text<IngestKnowledgeRequest>(R"({"prompt":"p","content":"c","agentId":null})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->project_id);
  EXPECT_FALSE(minimal->agent_id);

  auto no_content = read_text<IngestKnowledgeRequest>(R"({"prompt":"p","projectId":"x"})");
  ASSERT_FALSE(no_content);
  EXPECT_EQ(no_content.error(), "missing field `content`");

  // The array order is project, agent, prompt, content, so the optional fields come first and need
  // a null when absent. Swapping fields in the struct's declared order would silently change what
  // each position means.
  auto array = read_text<IngestKnowledgeRequest>(R"(["p1",null,"p","c"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->project_id, "p1");
  EXPECT_EQ(array->content, "c");
}

}  // namespace
}  // namespace zept::models
