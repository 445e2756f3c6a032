/*
 * Checks how loosely typed JSON arguments turn into a question for the user, and what the tool
 * answers when nobody can be asked. Options are parsed first, on their own; the request tests then
 * build a whole prompt, whose default choice depends on those options. Wrong types and missing
 * fields fall back to defaults instead of failing. The last test runs the tool itself and makes
 * sure that a recommended option is not passed off as the user's choice.
 */
#include "tools/question.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "base/uuid.hpp"

namespace zept::tools::question {
namespace {

json::Value parse(const char* text) {
  return json::parse_text(text).value();
}

// Options as "id:label:description:recommended" entries, so that a table row shows them whole.
std::string options_of(const json::Value& arguments) {
  std::string out;
  // A missing description prints as "-", which keeps it apart from an empty one, and the order of
  // the entries is the order of the parsed options.
  for (const auto& option : parse_question_options(arguments)) {
    out += option.id + ":" + option.label + ":" + option.description.value_or("-") + ":" +
           (option.is_recommended ? "R" : "n") + " ";
  }
  return out;
}

TEST(QuestionOptions, ReadStringsObjectsAndDefaults) {
  // These two options stand in whenever nothing usable is given: no "options" key, a value that is
  // not an array, an empty array, or one that holds only numbers, nulls and booleans.
  const std::string defaults = "opt_1:Yes / Proceed (Recommended):-:R opt_2:No / Alternative:-:n ";
  // Generated ids count positions in the input, skipped entries included, so [5, {"label": "B"}]
  // yields opt_2. A boolean is_recommended overrules the marker in the label, but "yes" is no
  // boolean and leaves the decision to the label. When is_recommended is present, even as null,
  // isRecommended is not consulted. An object without a label becomes "Option".
  const struct {
    const char* arguments;
    std::string expected;
  } cases[] = {
      {"{}", defaults},
      {"[1, 2]", defaults},
      {R"({"options": []})", defaults},
      {R"({"options": "a, b"})", defaults},
      {R"({"options": [5, null, true]})", defaults},
      {R"({"options": ["Fast path", "Careful path [Recommended]"]})",
       "opt_1:Fast path:-:n opt_2:Careful path [Recommended]:-:R "},
      {R"({"options": [5, {"label": "B"}]})", "opt_2:B:-:n "},
      {R"j({"options": [{"label": "X (recommended)", "is_recommended": false}]})j",
       "opt_1:X (recommended):-:n "},
      {R"j({"options": [{"label": "X (recommended)", "is_recommended": "yes"}]})j",
       "opt_1:X (recommended):-:R "},
      {R"({"options": [{"label": "X", "isRecommended": true}]})", "opt_1:X:-:R "},
      {R"({"options": [{"label": "X", "is_recommended": null, "isRecommended": true}]})",
       "opt_1:X:-:n "},
      {R"({"options": [{"id": "csv", "label": "CSV", "description": "flat"}, {"id": 7}]})",
       "csv:CSV:flat:n opt_2:Option:-:n "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(options_of(parse(c.arguments)), c.expected) << c.arguments;
  }
}

TEST(QuestionRequest, FillsThePromptWithItsDefaults) {
  const auto empty = parse_question_request("run-1", parse("{}"));
  EXPECT_TRUE(uuid::is_uuid(empty.request_id));
  // The request id is new on every call and cannot be compared, so the check starts at "runId" and
  // covers the rest of the text, including the order of the fields.
  EXPECT_EQ(json::to_json_text(empty).substr(json::to_json_text(empty).find("\"runId\"")),
            R"("runId":"run-1","question":"Clarification requested:","context":null,"options":[)"
            R"j({"id":"opt_1","label":"Yes / Proceed (Recommended)","description":null,)j"
            R"("isRecommended":true},{"id":"opt_2","label":"No / Alternative","description":null,)"
            R"("isRecommended":false}],"isMultiSelect":false,"allowCustom":true,)"
            R"("defaultOptionId":"opt_1"})");
  EXPECT_NE(parse_question_request("run-1", parse("{}")).request_id, empty.request_id);

  // The snake_case key wins by being present, not by being valid: is_multi_select 1 is no boolean,
  // yet it hides isMultiSelect true and the default false remains. The default option is the
  // recommended one, here opt_2, or else the first, as with "A" and "B".
  const struct {
    const char* arguments;
    bool multi;
    bool custom;
    const char* default_id;
  } cases[] = {
      {R"({"allow_custom": "no"})", false, true, "opt_1"},
      {R"({"allow_custom": false, "allowCustom": true})", false, false, "opt_1"},
      {R"({"isMultiSelect": true})", true, true, "opt_1"},
      {R"({"is_multi_select": 1, "isMultiSelect": true})", false, true, "opt_1"},
      {R"({"options": ["Fast path", "Careful path [Recommended]"]})", false, true, "opt_2"},
      {R"({"options": ["A", "B"]})", false, true, "opt_1"},
  };
  for (const auto& c : cases) {
    const auto prompt = parse_question_request("r", parse(c.arguments));
    EXPECT_EQ(prompt.is_multi_select, c.multi) << c.arguments;
    EXPECT_EQ(prompt.allow_custom, c.custom) << c.arguments;
    EXPECT_EQ(prompt.default_option_id.value_or("-"), c.default_id) << c.arguments;
  }
  const auto full = parse_question_request(
      "r", parse(R"({"question": "Which format?", "context": "for the report"})"));
  EXPECT_EQ(full.question, "Which format?");
  EXPECT_EQ(full.context.value_or("-"), "for the report");
}

TEST(AskUserTool, NeverAnswersForTheUser) {
  const AskUserTool tool;
  const struct {
    const char* arguments;
    const char* question;
  } cases[] = {
      {R"({"question": "Which format?", "options": ["CSV", {"label": "XLSX", "is_recommended": true}]})",
       "Which format?"},
      {"{}", "Clarification requested"},
      {"null", "Clarification requested"},
  };
  for (const auto& c : cases) {
    auto answer = tool.execute(parse(c.arguments), ToolContext{});
    ASSERT_TRUE(answer);
    // No answer is a successful result with the status "unanswered", not an error. In the first
    // case XLSX is recommended, yet selected_labels stays empty.
    EXPECT_EQ(json::dump(*answer),
              std::string(R"({"custom_text":null,"question":")") + c.question +
                  R"(","selected_labels":[],"status":"unanswered","user_response":"The question )"
                  R"(could not be put to the user; no answer was given."})");
  }
  const auto schema = tool.parameters();
  // The schema asks the model for both fields, although execute also copes with arguments that
  // lack them, as the cases above show.
  EXPECT_EQ(json::dump(schema["required"]), R"(["question","options"])");
  EXPECT_EQ(json::dump(schema["properties"]["options"]["items"]["required"]), R"(["label"])");
}

}  // namespace
}  // namespace zept::tools::question
