#include "providers/openai/convert.hpp"

#include <array>

#include "base/uuid.hpp"
#include "providers/tool_pairing.hpp"

namespace zept::providers::openai {

namespace {

using json::find_member;

std::string string_or_empty(const json::Value* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

ToolNames tool_names_for(const ChatRequest& request) {
  return ToolNames(request.tools, NameRules::OpenAi);
}

bool is_reasoning_model(std::string_view model) {
  constexpr std::array<std::string_view, 7> prefixes = {"o1",    "o3",    "o4",      "gpt-4.5",
                                                        "gpt-5", "gpt_5", "chatgpt-"};
  constexpr std::array<std::string_view, 10> parts = {"o1-", "o3-", "o4-",   "o1_",   "o3_",
                                                      "o4_", "4.5", "gpt-5", "gpt_5", "gpt5"};
  for (auto prefix : prefixes) {
    if (model.starts_with(prefix)) return true;
  }
  for (auto part : parts) {
    if (model.find(part) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<json::Value> to_openai_tools(const std::vector<json::Value>& tools,
                                         const ToolNames& names) {
  std::vector<json::Value> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    json::Value function = tool;
    if (auto* name = find_member(tool, "name"); name != nullptr && name->is_string()) {
      function["name"] = names.to_wire(name->get<std::string>());
    }
    out.push_back(json::Value{{"type", "function"}, {"function", std::move(function)}});
  }
  return out;
}

std::vector<json::Value> to_openai_tool_calls(const std::vector<models::ToolCall>& calls,
                                              const ToolNames& names) {
  std::vector<json::Value> out;
  out.reserve(calls.size());
  for (const auto& call : calls) {
    out.push_back(json::Value{
        {"id", call.id},
        {"type", "function"},
        {"function",
         {{"name", names.to_wire(call.name)}, {"arguments", json::dump(call.arguments)}}}});
  }
  return out;
}

json::Value build_request_body(const ChatRequest& request) {
  return build_request_body(request, tool_names_for(request));
}

json::Value build_request_body(const ChatRequest& request, const ToolNames& names) {
  const bool reasoning = is_reasoning_model(request.model);
  json::Value messages = json::Value::array();
  if (request.system_prompt) {
    messages.push_back(
        {{"role", reasoning ? "developer" : "system"}, {"content", *request.system_prompt}});
  }
  auto pairing = pair_tool_calls(request.messages);
  for (std::size_t i = 0; i < request.messages.size(); ++i) {
    const auto& message = request.messages[i];
    // A result that answers no call before it cannot go out as a tool message.
    if (message.role == "tool" && !pairing[i].answers) {
      messages.push_back({{"role", "user"}, {"content", message.content}});
      continue;
    }
    json::Value object{{"role", message.role}, {"content", message.content}};
    if (message.tool_call_id) object["tool_call_id"] = *message.tool_call_id;
    if (message.tool_calls) {
      if (message.tool_calls->empty()) {
        object["tool_calls"] = json::Value::array();
      } else if (!pairing[i].answered.empty()) {
        std::vector<models::ToolCall> answered;
        for (const auto& pair : pairing[i].answered) {
          answered.push_back((*message.tool_calls)[pair.call]);
        }
        object["tool_calls"] = to_openai_tool_calls(answered, names);
      }
    }
    messages.push_back(std::move(object));
  }

  json::Value body{{"model", request.model}, {"messages", std::move(messages)}};
  if (request.temperature && !reasoning) body["temperature"] = *request.temperature;
  if (request.max_tokens) body["max_completion_tokens"] = *request.max_tokens;
  if (request.response_format) body["response_format"] = *request.response_format;
  if (!request.tools.empty()) body["tools"] = to_openai_tools(request.tools, names);
  return body;
}

json::Value parse_arguments(std::string_view text) {
  // Model output may repeat a member; the last one counts rather than losing all arguments.
  auto parsed = json::parse_text(text, json::ParseOptions{.refuse_duplicates = false});
  return parsed ? std::move(*parsed) : json::Value::object();
}

std::uint32_t token_count(const json::Value* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>() & 0xFFFFFFFFu);
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value->get<std::int64_t>() & 0xFFFFFFFF);
  }
  return 0;
}

std::string generated_call_id() { return "call_" + uuid::v4(); }

Result<models::ModelResponse> parse_response(const json::Value& answer, const ToolNames& names) {
  const json::Value* choices = find_member(answer, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) {
    return fail(AppError::provider("missing choices"));
  }
  const json::Value& choice = (*choices)[0];
  const json::Value* message = find_member(choice, "message");
  if (message == nullptr) return fail(AppError::provider("missing message"));

  models::ModelResponse response;
  response.content = string_or_empty(find_member(*message, "content"));
  if (const json::Value* calls = find_member(*message, "tool_calls"); calls && calls->is_array()) {
    for (const auto& element : *calls) {
      models::ToolCall call;
      call.id = string_or_empty(find_member(element, "id"));
      // Results are paired with their call by id, so a call may not go without one.
      if (call.id.empty()) call.id = generated_call_id();
      const json::Value* function = find_member(element, "function");
      call.name = names.to_offered(string_or_empty(function ? find_member(*function, "name") : nullptr));
      const json::Value* arguments = function ? find_member(*function, "arguments") : nullptr;
      call.arguments = parse_arguments(arguments && arguments->is_string()
                                           ? arguments->get<std::string>()
                                           : std::string("{}"));
      response.tool_calls.push_back(std::move(call));
    }
  }
  if (const json::Value* usage = find_member(answer, "usage")) {
    response.usage.input_tokens = token_count(find_member(*usage, "prompt_tokens"));
    response.usage.output_tokens = token_count(find_member(*usage, "completion_tokens"));
  }
  if (const json::Value* reason = find_member(choice, "finish_reason"); reason && reason->is_string()) {
    response.finish_reason = reason->get<std::string>();
  }
  return response;
}

}  // namespace zept::providers::openai
