/*
 * Turns the loosely written arguments of a model's question into a complete prompt, and holds the
 * schema that asks for those arguments. Reading is lenient: a member that is missing or of the
 * wrong type gets a default instead of causing an error. The option list is built first, because
 * the prompt's default choice is picked from the finished list. The tool's own execution path
 * builds no prompt and only reports that nobody answered.
 */
#include "tools/question.hpp"

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "tools/schema.hpp"

namespace zept::tools::question {

namespace {

// The pointer refers into `arguments`, so it is valid only while that value lives unchanged. A key
// that holds JSON null still gives a non-null pointer; only an absent key or a non-object gives
// nullptr.
const json::Value* member(const json::Value& arguments, std::string_view key) {
  if (!arguments.is_object())
    return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

// Nothing is converted: a number or null counts as missing, while an empty string counts as
// present and keeps a caller's `value_or` default from applying.
std::optional<std::string> string_member(const json::Value& arguments, std::string_view key) {
  const auto* value = member(arguments, key);
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->get<std::string>();
}

// The value of the first of the two keys that is present: its boolean, else `otherwise` when it
// holds something else; `absent` when neither key is present.
bool flag(const json::Value& arguments, std::string_view key, std::string_view alias,
          bool otherwise, bool absent) {
  // The alias is tried only when the first key is absent, not when its value is unusable:
  // {"allow_custom": "no", "allowCustom": false} gives `otherwise`, and the alias is not read.
  const auto* value = member(arguments, key);
  if (value == nullptr)
    value = member(arguments, alias);
  if (value == nullptr)
    return absent;
  return value->is_boolean() ? value->get<bool>() : otherwise;
}

// The brackets are part of the mark: "Plan A (Recommended)" matches, "Recommended plan" does not.
bool marked_recommended(std::string_view label) {
  const std::string lowered = text::to_lower_ascii(label);
  return text::contains(lowered, "(recommended)") || text::contains(lowered, "[recommended]");
}

}  // namespace

std::vector<events::QuestionOption> parse_question_options(const json::Value& arguments) {
  std::vector<events::QuestionOption> options;
  // Elements may be plain strings or objects; numbers, nulls and nested arrays add no option. For
  // ["A", 5, "B"] the result is "A" as opt_1 and "B" as opt_3.
  if (const auto* listed = member(arguments, "options"); listed != nullptr && listed->is_array()) {
    std::size_t position = 0;
    for (const auto& element : *listed) {
      // Skipped elements keep their number, so the ids follow the positions the model wrote.
      const std::string fallback_id = "opt_" + std::to_string(++position);
      if (element.is_string()) {
        auto label = element.get<std::string>();
        // The label is copied here, not moved, because `marked_recommended` still reads it two
        // members later.
        options.push_back({.id = fallback_id,
                           .label = label,
                           .description = std::nullopt,
                           .is_recommended = marked_recommended(label)});
      } else if (element.is_object()) {
        auto label = string_member(element, "label").value_or("Option");
        const json::Value* recommended = member(element, "is_recommended");
        if (recommended == nullptr)
          recommended = member(element, "isRecommended");
        // An explicit boolean beats the mark in the label, so "Plan A (recommended)" with
        // is_recommended false is not recommended. A value of another type is ignored and the
        // label decides. This must be settled before the label is moved into the option below.
        const bool is_recommended = recommended != nullptr && recommended->is_boolean()
                                        ? recommended->get<bool>()
                                        : marked_recommended(label);
        options.push_back({.id = string_member(element, "id").value_or(fallback_id),
                           .label = std::move(label),
                           .description = string_member(element, "description"),
                           .is_recommended = is_recommended});
      }
    }
  }
  // Covers a missing list, a value that is not an array, an empty array and one without a usable
  // element. Callers can therefore rely on at least one option.
  if (options.empty()) {
    options.push_back({.id = "opt_1",
                       .label = "Yes / Proceed (Recommended)",
                       .description = std::nullopt,
                       .is_recommended = true});
    options.push_back({.id = "opt_2",
                       .label = "No / Alternative",
                       .description = std::nullopt,
                       .is_recommended = false});
  }
  return options;
}

events::QuestionPrompt parse_question_request(std::string_view run_id,
                                              const json::Value& arguments) {
  events::QuestionPrompt prompt;
  // Each parse draws a new id, so parsing the same call twice gives two prompts that an answer
  // cannot be matched across. Parse once and keep the prompt.
  prompt.request_id = uuid::v4();
  prompt.run_id = std::string(run_id);
  prompt.question = string_member(arguments, "question").value_or("Clarification requested:");
  prompt.context = string_member(arguments, "context");
  prompt.options = parse_question_options(arguments);
  // Values that are not booleans fall back to the same result as absent ones: single choice here,
  // and a custom answer allowed below.
  prompt.is_multi_select = flag(arguments, "is_multi_select", "isMultiSelect", false, false);
  prompt.allow_custom = flag(arguments, "allow_custom", "allowCustom", true, true);
  // When several options are marked, the first in list order becomes the default.
  for (const auto& option : prompt.options) {
    if (option.is_recommended) {
      prompt.default_option_id = option.id;
      break;
    }
  }
  // Without a recommendation the first option is the default, so the prompt leaves here with a
  // default id in either case.
  if (!prompt.default_option_id && !prompt.options.empty()) {
    prompt.default_option_id = prompt.options.front().id;
  }
  return prompt;
}

std::string AskUserTool::description() const {
  return "Ask the user a clarifying question or present structured direction choices when facing "
         "ambiguous requirements or key architectural/deliverable decisions.";
}

json::Value AskUserTool::parameters() const {
  using schema::property;
  // Only "label" is required of an option, which matches the parser: it makes up an id from the
  // position and leaves the description unset.
  json::Value option = schema::object(
      {{"id", property("string",
                       "Unique identifier for this option (e.g. 'option_a'). If omitted, will be "
                       "auto-generated.")},
       {"label", property("string",
                          "The option title or display text (e.g. 'Option A: Detailed Excel "
                          "Workbook').")},
       {"description",
        property("string", "Optional details, trade-offs, or explanation for this choice.")},
       {"is_recommended",
        property("boolean", "Set to true if this is the AI agent's recommended choice.")}},
      {"label"});
  // The "2 to 5" is advice in the description text, not a schema limit, and the parser does not
  // count either: a single option or seven are passed on as they are.
  return schema::object(
      {{"question", property("string", "The clear, direct question to ask the user.")},
       {"context", property("string",
                            "Optional brief context or rationale explaining why this choice or "
                            "clarification is needed.")},
       {"options", schema::property_with(
                       "array", "List of 2 to 5 structured options for the user to select from.",
                       {{"items", option}})},
       {"is_multi_select", property("boolean",
                                    "Whether the user can select multiple options simultaneously "
                                    "(default false).")},
       {"allow_custom", property("boolean",
                                 "Whether the user is allowed to type a custom write-in response "
                                 "(default true).")}},
      {"question", "options"});
}

// Unanswered is reported as a successful result, not as an error, with the answer fields present
// but empty: null custom text and no selected labels. Arguments that are not an object are
// harmless, since the lookup then gives the default question text.
Result<json::Value> AskUserTool::execute(json::Value arguments, const ToolContext&) const {
  json::Value answer = json::Value::object();
  answer["custom_text"] = nullptr;
  answer["question"] = string_member(arguments, "question").value_or("Clarification requested");
  answer["selected_labels"] = json::Value::array();
  answer["status"] = "unanswered";
  answer["user_response"] = "The question could not be put to the user; no answer was given.";
  return answer;
}

}  // namespace zept::tools::question
