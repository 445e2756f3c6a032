/*
 * Holds the JSON forms of runs, events, conversations, messages, plans and question answers to
 * exact text, so member order, nulls and escapes all count. Direct writers append to a string or
 * write into a shared json::Writer in a fixed member order, while forms that pass through
 * json::Value come out sorted by name. The reading half takes start requests and question answers
 * as objects and as positional arrays. Tables of ReadCase compare refusals word for word, and
 * separate tests look at the fields that were filled.
 */
#include "models/runs.hpp"

#include <gtest/gtest.h>

#include "support/read_cases.hpp"

namespace zept::models {
namespace {

using testing_support::ReadCase;

Timestamp at(std::string_view text) {
  return time::parse_rfc3339(text).value();
}

TEST(RunRecordJson, WritesEveryMemberWithNullsAndTimeFractions) {
  struct Case {
    const char* time;
    const char* written;
  };
  // The offset is folded into UTC, so 12:00 at +02:00 is written as 10:00 with Z. Fractions take
  // three, six or nine digits, the fewest that hold the value: .25 becomes .250, a whole second
  // has none.
  for (const auto& c : {Case{"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
                        Case{"2024-05-01T12:00:00.25+02:00", "2024-05-01T10:00:00.250Z"},
                        Case{"2024-05-01T10:00:00.000001Z", "2024-05-01T10:00:00.000001Z"},
                        Case{"2024-05-01T10:00:00.000000001Z", "2024-05-01T10:00:00.000000001Z"}}) {
    // Values go in by position, so a member moved in RunRecord shifts them. The five empty
    // optionals must appear as null, not be left out.
    RunRecord run{"r1",      "agent",      std::nullopt, std::nullopt, RunStatus::AwaitingInput,
                  "hi",      std::nullopt, std::nullopt, std::nullopt, at(c.time),
                  at(c.time)};
    const std::string time = c.written;
    EXPECT_EQ(run_record_to_json_text(run),
              R"({"id":"r1","agentId":"agent","conversationId":null,"projectId":null,)"
              R"("status":"awaiting_input","input":"hi","output":null,"error":null,)"
              R"("modelProfileId":null,"createdAt":")" +
                  time + R"(","updatedAt":")" + time + R"("})");
  }
}

TEST(RunRecordJson, ListsAndTheAbsentActiveRun) {
  // The optional members are all filled here, the counterpart of the nulls above, and the two
  // times differ so that a swap of them would show.
  RunRecord run{"r1",
                "a",
                "c",
                "p",
                RunStatus::Failed,
                "in\u00e9",
                "out",
                "boom",
                "prof",
                at("2024-05-01T10:00:00Z"),
                at("2024-05-01T10:00:01Z")};
  // serialize_run_record appends to the string it is given, so brackets put by hand around one
  // record must equal what the generic list writer produces.
  std::string out = "[";
  serialize_run_record(run, out);
  out += "]";
  EXPECT_EQ(out, json::to_json_text(std::vector<RunRecord>{run}));
  EXPECT_EQ(out,
            "[{\"id\":\"r1\",\"agentId\":\"a\",\"conversationId\":\"c\",\"projectId\":\"p\","
            "\"status\":\"failed\",\"input\":\"in\u00e9\",\"output\":\"out\",\"error\":\"boom\","
            "\"modelProfileId\":\"prof\",\"createdAt\":\"2024-05-01T10:00:00Z\","
            "\"updatedAt\":\"2024-05-01T10:00:01Z\"}]");
  EXPECT_EQ(json::to_json_text(std::optional<RunRecord>()), "null");
}

TEST(RunEventJson, WritesPayloadWithSortedMembers) {
  RunEvent event{
      "e1",
      "r1",
      7,
      RunEventType::ModelResponse,
      json::parse_text(R"({"usage":{"outputTokens":2,"inputTokens":1},"content":"x\u0001"})")
          .value(),
      at("2024-05-01T10:00:00Z")};
  std::string out;
  // Only the payload is sorted; the event's own members keep their fixed order, id first and
  // createdAt last.
  serialize_run_event(event, out);
  EXPECT_EQ(out, R"({"id":"e1","runId":"r1","sequence":7,"eventType":"model_response",)"
                 R"("payload":{"content":"x\u0001","usage":{"inputTokens":1,"outputTokens":2}},)"
                 R"("createdAt":"2024-05-01T10:00:00Z"})");
}

TEST(ConversationJson, CompactAndPrettyFormsNestInTheExport) {
  ConversationRecord conversation{
      "c1", "agent", std::nullopt, "Title", at("2024-05-01T10:00:00Z"), at("2024-05-01T10:00:00Z")};
  std::string compact;
  serialize_conversation_record(conversation, compact);
  EXPECT_EQ(compact, R"({"id":"c1","agentId":"agent","projectId":null,"title":"Title",)"
                     R"("createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00Z"})");

  MessageRecord with_metadata{"m1",
                              "c1",
                              MessageRole::Tool,
                              "result",
                              "call_1",
                              json::parse_text(R"({"b":[],"a":{"x":1}})").value(),
                              at("2024-05-01T10:00:00Z")};
  // A default json::Value is null, so missing metadata and the missing call id are both written as
  // null, while empty content stays an empty string.
  MessageRecord plain{"m2",         "c1",          MessageRole::Assistant,    "",
                      std::nullopt, json::Value(), at("2024-05-01T10:00:00Z")};
  std::string message;
  serialize_message_record(plain, message);
  EXPECT_EQ(message, R"({"id":"m2","conversationId":"c1","role":"assistant","content":"",)"
                     R"("toolCallId":null,"metadata":null,"createdAt":"2024-05-01T10:00:00Z"})");

  json::Writer writer(true);
  writer.begin_object();
  writer.key("conversation");
  // The pretty functions write into the caller's writer at its current depth: the conversation's
  // members stand at four spaces, the message's, one array deeper, at six. The key has to be
  // written before its value.
  serialize_conversation_record_pretty(writer, conversation);
  writer.key("messages");
  writer.begin_array();
  serialize_message_record_pretty(writer, with_metadata);
  writer.end_array();
  writer.end_object();
  EXPECT_EQ(writer.text(),
            "{\n"
            "  \"conversation\": {\n"
            "    \"id\": \"c1\",\n"
            "    \"agentId\": \"agent\",\n"
            "    \"projectId\": null,\n"
            "    \"title\": \"Title\",\n"
            "    \"createdAt\": \"2024-05-01T10:00:00Z\",\n"
            "    \"updatedAt\": \"2024-05-01T10:00:00Z\"\n"
            "  },\n"
            "  \"messages\": [\n"
            "    {\n"
            "      \"id\": \"m1\",\n"
            "      \"conversationId\": \"c1\",\n"
            "      \"role\": \"tool\",\n"
            "      \"content\": \"result\",\n"
            "      \"toolCallId\": \"call_1\",\n"
            "      \"metadata\": {\n"
            "        \"a\": {\n"
            "          \"x\": 1\n"
            "        },\n"
            "        \"b\": []\n"
            "      },\n"
            "      \"createdAt\": \"2024-05-01T10:00:00Z\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// Carries nothing but the parameter type. The instantiated suite is registered as
// Cases/StartRunRequestRead, so the plain TEST further down can use the bare name without mixing
// two fixtures in one suite.
class StartRunRequestRead : public testing::TestWithParam<ReadCase> {};

// A case pairs a JSON text with the error expected for it; an empty error means the text must be
// accepted.
TEST_P(StartRunRequestRead, AcceptsOrRefuses) {
  testing_support::expect_read_case<StartRunRequest>(GetParam());
}

// Joins adjacent literals, so the argument must itself be a literal and, unless empty, begin with
// a comma to continue the object.
#define REQUEST(extra) R"({"agentId":"a","input":"hi")" extra "}"

// 4294967295 fits u32 and one more is refused, as is 5.0 although its value is whole; temperature
// takes a plain 1. Unknown members are ignored, and the mode may be a lower-case name or an object
// keyed by it. The array form has eleven places, of which only the last, agentMode, may be left
// out: ten elements pass, nine are too few, twelve too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartRunRequestRead,
    testing::Values(
        ReadCase{REQUEST(""), ""},
        ReadCase{REQUEST(R"(,"agentMode":null,"conversationId":null,"unknown":{"x":1})"), ""},
        ReadCase{REQUEST(R"(,"maxIterations":5.0)"),
                 "invalid type: floating point `5.0`, expected u32"},
        ReadCase{REQUEST(R"(,"maxTokens":-1)"), "invalid value: integer `-1`, expected u32"},
        ReadCase{REQUEST(R"(,"maxTokens":4294967296)"),
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{REQUEST(R"(,"maxTokens":4294967295,"temperature":1)"), ""},
        ReadCase{REQUEST(R"(,"agentMode":"PLAN")"),
                 "unknown variant `PLAN`, expected one of `ask`, `study`, `plan`, `exec`"},
        ReadCase{REQUEST(R"(,"agentMode":{"plan":null})"), ""},
        ReadCase{REQUEST(R"(,"contextPaths":["a",1])"),
                 "invalid type: integer `1`, expected a string"},
        ReadCase{REQUEST(R"(,"projectId":5)"), "invalid type: integer `5`, expected a string"},
        ReadCase{R"({"input":"hi"})", "missing field `agentId`"},
        ReadCase{R"({"agentId":"a"})", "missing field `input`"},
        ReadCase{R"({"agentId":"a","input":null})", "invalid type: null, expected a string"},
        ReadCase{R"(["a","hi",null,null,null,null,null,null,null,null])", ""},
        ReadCase{R"(["a","hi",null,null,null,["x"],3,0.5,100,"extra","exec"])", ""},
        ReadCase{R"(["a","hi",null,null,null,null,null,null,null])",
                 "invalid length 9, expected struct StartRunRequest with 11 elements"},
        ReadCase{R"(["a","hi",null,null,null,null,null,null,null,null,null,null])",
                 "invalid length 12, expected fewer elements in array"},
        ReadCase{R"("a")", "invalid type: string \"a\", expected struct StartRunRequest"}));

#undef REQUEST

TEST(StartRunRequestRead, FillsFieldsFromBothForms) {
  auto object = json::parse_text(
      R"({"agentId":"a","input":"hi","temperature":1,"agentMode":"study","contextPaths":[]})");
  auto from_object = deserialize_start_run_request_from_object(object.value());
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(from_object->temperature, 1.0);
  EXPECT_EQ(from_object->agent_mode, AgentMode::Study);
  EXPECT_EQ(from_object->context_paths, std::vector<std::string>{});
  EXPECT_FALSE(from_object->max_iterations);

  // Places count by order alone: after the agent and input come conversation, project, model
  // profile, context paths, iterations, temperature, tokens and prompt override. These ten
  // elements leave off the mode, so it must stay unset.
  auto array = json::parse_text(R"(["a","hi","c",null,"  ",["x"],3,null,7,"o"])");
  auto from_array = deserialize_start_run_request_from_array(array.value());
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->conversation_id, "c");
  EXPECT_FALSE(from_array->project_id);
  EXPECT_EQ(from_array->model_profile_id, "  ");  // blank ids are the run loop's concern
  EXPECT_EQ(from_array->max_iterations, 3u);
  EXPECT_EQ(from_array->max_tokens, 7u);
  EXPECT_EQ(from_array->system_prompt_override, "o");
  EXPECT_FALSE(from_array->agent_mode);

  // Each reader takes its own kind only.
  EXPECT_EQ(deserialize_start_run_request_from_object(array.value()).error(),
            "invalid type: sequence, expected struct StartRunRequest");
  EXPECT_EQ(deserialize_start_run_request_from_array(object.value()).error(),
            "invalid type: map, expected struct StartRunRequest");
  EXPECT_EQ(deserialize_start_run_request_from_object(json::Value(true)).error(),
            "invalid type: boolean `true`, expected struct StartRunRequest");
}

class UserQuestionAnswerRead : public testing::TestWithParam<ReadCase> {};

TEST_P(UserQuestionAnswerRead, AcceptsOrRefuses) {
  testing_support::expect_read_case<UserQuestionAnswer>(GetParam());
}

// customText may be missing or null in an object, but the array form needs its place filled: three
// elements are refused, unlike the start request, whose last place may be missing. The lists may
// be empty, yet a missing or null one is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserQuestionAnswerRead,
    testing::Values(
        ReadCase{R"({"requestId":"q","selectedOptionIds":[],"selectedLabels":[],"x":1})", ""},
        ReadCase{R"({"requestId":"q","selectedOptionIds":["1"],"selectedLabels":["A"],)"
                 R"("customText":null})",
                 ""},
        ReadCase{R"({"requestId":"q","selectedOptionIds":[]})", "missing field `selectedLabels`"},
        ReadCase{R"({"requestId":"q","selectedOptionIds":null,"selectedLabels":[]})",
                 "invalid type: null, expected a sequence"},
        ReadCase{R"(["q",[],[],"typed"])", ""},
        ReadCase{R"(["q",[],[]])",
                 "invalid length 3, expected struct UserQuestionAnswer with 4 elements"},
        ReadCase{"7", "invalid type: integer `7`, expected struct UserQuestionAnswer"}));

TEST(UserQuestionAnswerJson, ValueFormSortsMembers) {
  auto answer = deserialize_user_question_answer_from_array(
      json::parse_text(R"(["q",["o1"],["Yes"],null])").value());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::dump(user_question_answer_to_value(*answer)),
            R"({"customText":null,"requestId":"q","selectedLabels":["Yes"],)"
            R"("selectedOptionIds":["o1"]})");
  EXPECT_FALSE(deserialize_user_question_answer_from_object(json::parse_text("[]").value()));
  EXPECT_TRUE(deserialize_user_question_answer_from_object(
      json::parse_text(R"({"requestId":"q","selectedOptionIds":[],"selectedLabels":[]})").value()));
}

TEST(PlanJson, ValueFormsSortStepMembers) {
  // The index is part of the step and written as given, not derived from its place in the list:
  // plan_step_to_value below sees one step alone and still writes 1.
  Plan plan{"Ship",
            {{1, "Draft", PlanStepStatus::InProgress, std::nullopt},
             {2, "Review", PlanStepStatus::Pending, "check figures"}}};
  EXPECT_EQ(json::dump(plan_to_value(plan)),
            R"({"goal":"Ship","steps":[{"index":1,"status":"in_progress","thought":null,)"
            R"("title":"Draft"},{"index":2,"status":"pending","thought":"check figures",)"
            R"("title":"Review"}]})");
  EXPECT_EQ(json::dump(plan_step_to_value(plan.steps[0])),
            R"({"index":1,"status":"in_progress","thought":null,"title":"Draft"})");
  EXPECT_EQ(json::dump(plan_to_value(Plan{})), R"({"goal":"","steps":[]})");
}

TEST(ResetSessionResultJson, WritesCompactText) {
  EXPECT_EQ(reset_session_result_to_json_text({true, 0}),
            R"({"clearedMessages":true,"clearedMemoriesCount":0})");
  // The largest unsigned 64-bit count must keep every digit; passing through a double would round
  // it up to 18446744073709551616.
  EXPECT_EQ(reset_session_result_to_json_text({true, 18446744073709551615ull}),
            R"({"clearedMessages":true,"clearedMemoriesCount":18446744073709551615})");
}

}  // namespace
}  // namespace zept::models
