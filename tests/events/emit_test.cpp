/*
 * Sends events through the emit functions into a recording sink and compares the name and the
 * exact JSON text of what arrives. The comparison is by string, so member order, nulls and number
 * formatting are all part of what is held fixed. Event structs are written in a set member order,
 * while free-form JSON values come out with sorted keys. The last test covers the cases in which
 * nothing must reach the sink.
 */
#include "events/emit.hpp"

#include <gtest/gtest.h>

#include "support/recording_sink.hpp"

namespace zept::events {
namespace {

using testing_support::RecordedEvent;
using testing_support::RecordingSink;

// The whole list is compared at the end, so the order of the calls has to match the order of
// `expected`.
TEST(EmitEvents, SendsEachPayloadUnderItsNameAsCompactJson) {
  RecordingSink sink;
  // The payload is given as name, then id, and is expected as id, then name, because a parsed
  // value sorts its keys. The event's own members keep their set order.
  emit_run_event(sink,
                 models::RunEvent{.id = "e1",
                                  .run_id = "r1",
                                  .sequence = 3,
                                  .event_type = models::RunEventType::ToolCall,
                                  .payload = *json::parse_text(R"({"name":"x","id":"c1"})"),
                                  .created_at = *time::parse_rfc3339("2024-03-04T05:06:07Z")});
  emit_run_stream(sink, "r1", "Hello \"world\"\n");

  // Only the required members are set. The optional ones must still appear, as null, false or an
  // empty list, and so must the file's missing checksum below.
  QuestionPrompt bare{.request_id = "q1", .run_id = "r1", .question = "Which one?"};
  emit_run_question(sink, bare);

  emit_permission_request(sink, PermissionRequest{.request_id = "p1",
                                                  .run_id = "r1",
                                                  .tool = "shell_execute",
                                                  .args = json::Value::object()});

  models::ProjectFileRecord file{.id = "f1",
                                 .project_id = "proj",
                                 .zone = models::ProjectFileZone::Input,
                                 .relative_path = "notes.md",
                                 .size_bytes = 12,
                                 .mime_type = "text/markdown",
                                 .created_at = *time::parse_rfc3339("2024-03-04T05:06:07Z"),
                                 .updated_at = *time::parse_rfc3339("2024-03-04T05:06:07Z")};
  emit_project_files_updated(sink, "proj", {file});
  // An empty list is sent like any other, so a project left without files is announced too.
  emit_project_files_updated(sink, "empty", {});
  emit_update_ready(sink);

  std::vector<RecordedEvent> expected{
      {"run:event", R"({"id":"e1","runId":"r1","sequence":3,"eventType":"tool_call",)"
                    R"("payload":{"id":"c1","name":"x"},"createdAt":"2024-03-04T05:06:07Z"})"},
      {"run:stream", R"({"runId":"r1","delta":"Hello \"world\"\n"})"},
      {"run:question",
       R"({"requestId":"q1","runId":"r1","question":"Which one?","context":null,"options":[],)"
       R"("isMultiSelect":false,"allowCustom":false,"defaultOptionId":null})"},
      {"permission:request", R"({"requestId":"p1","runId":"r1","tool":"shell_execute","args":{}})"},
      {"project:files-updated",
       R"({"projectId":"proj","files":[{"id":"f1","projectId":"proj","zone":"input",)"
       R"("relativePath":"notes.md","sizeBytes":12,"mimeType":"text/markdown","checksum":null,)"
       R"("createdAt":"2024-03-04T05:06:07Z","updatedAt":"2024-03-04T05:06:07Z"}]})"},
      {"project:files-updated", R"({"projectId":"empty","files":[]})"},
      {"app:update-ready", "null"},
  };
  EXPECT_EQ(sink.events(), expected);
}

TEST(QuestionPromptJson, ValueFormSortsItsMembers) {
  QuestionPrompt prompt{.request_id = "q",
                        .run_id = "r",
                        .question = "Go?",
                        .context = "Because",
                        .options = {{.id = "yes", .label = "Yes", .is_recommended = true}},
                        .is_multi_select = false,
                        .allow_custom = true,
                        .default_option_id = "yes"};
  // The same struct turned into a JSON value sorts its members at each level, unlike the text sent
  // as an event, which begins with requestId.
  EXPECT_EQ(
      json::dump(json::to_value(prompt)),
      R"({"allowCustom":true,"context":"Because","defaultOptionId":"yes",)"
      R"("isMultiSelect":false,"options":[{"description":null,"id":"yes",)"
      R"("isRecommended":true,"label":"Yes"}],"question":"Go?","requestId":"q","runId":"r"})");
}

// `total` without a value means that the size was not announced, which is different from an
// announced size of 0.
struct ProgressCase {
  std::uint64_t downloaded;
  std::optional<std::uint64_t> total;
  const char* json;
};

class UpdateProgressJson : public testing::TestWithParam<ProgressCase> {};

TEST_P(UpdateProgressJson, ComputesPercentFromTheAnnouncedSize) {
  RecordingSink sink;
  emit_update_progress(sink, make_update_progress(GetParam().downloaded, GetParam().total));
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].name, "app:update-progress");
  EXPECT_EQ(sink.events()[0].payload, GetParam().json);
}

// Without a total the percent is null; with a total of 0 it is 0.0, so there is no division by
// zero. 150 of 100 bytes is held at 100.0. The digits for 1 of 3 depend on dividing before
// multiplying by 100: the other order gives 33.333333333333336.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateProgressJson,
    testing::Values(
        ProgressCase{4096, std::nullopt,
                     R"({"downloadedBytes":4096,"totalBytes":null,"percent":null})"},
        ProgressCase{0, 0, R"({"downloadedBytes":0,"totalBytes":0,"percent":0.0})"},
        ProgressCase{10, 0, R"({"downloadedBytes":10,"totalBytes":0,"percent":0.0})"},
        ProgressCase{1, 3, R"({"downloadedBytes":1,"totalBytes":3,"percent":33.33333333333333})"},
        ProgressCase{100, 100, R"({"downloadedBytes":100,"totalBytes":100,"percent":100.0})"},
        ProgressCase{150, 100, R"({"downloadedBytes":150,"totalBytes":100,"percent":100.0})"}));

TEST(EmitEvents, DropsFailedDeliveriesAndInvalidNames) {
  RecordingSink sink;
  // A sink that refuses makes the emit calls return quietly; the caller gets no exception, and
  // nothing is kept for later.
  sink.refuse = true;
  emit_run_stream(sink, "r", "x");
  emit_update_ready(sink);
  EXPECT_TRUE(sink.events().empty());

  sink.refuse = false;
  // A blank, an empty name and a letter outside ASCII are each turned away before the sink is
  // reached. The name accepted below mixes letters of both cases and digits with "-", "_", "/" and
  // ":".
  emit_json(sink, "run event", "{}");
  emit_json(sink, "", "{}");
  emit_json(sink, "run:\xC3\xA9", "{}");
  EXPECT_TRUE(sink.events().empty());
  emit_json(sink, "a-Z_0/9:x", "{}");
  EXPECT_EQ(sink.events().size(), 1u);
}

}  // namespace
}  // namespace zept::events
