/*
 * Turns a chat request into the JSON text of a chat-completions call, and a whole answer back into
 * the program's own response. The body goes straight into a json::Writer, so the order of the
 * writes is the order of the members in the text. When a MessageTexts is passed in and not in use,
 * message texts written for the last call are copied from it and only the rest are written. The
 * same ToolNames must serve both directions: it gives the wire names going out, and parse_response
 * uses it to find the offered names again.
 */
#include "providers/openai/convert.hpp"

#include <array>

#include "base/uuid.hpp"
#include "providers/tool_pairing.hpp"

namespace zept::providers::openai {

namespace {

using json::find_member;

// A missing member, a JSON null and a value of another type all read as "". An answer that only
// calls tools, with "content": null, thus gets empty content rather than an error.
std::string string_or_empty(const json::Value* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

ToolNames tool_names_for(const ChatRequest& request) {
  return ToolNames(request.tools, NameRules::OpenAi);
}

// The prefixes are tried at the start of the id, the parts anywhere in it, which catches ids with
// something in front: "openai-gpt_5_mini" matches no prefix but contains "gpt_5". "gpt-4o-mini"
// matches neither list, as it holds "4o-" and not "o4-".
bool is_reasoning_model(std::string_view model) {
  constexpr std::array<std::string_view, 7> prefixes = {"o1",    "o3",    "o4",      "gpt-4.5",
                                                        "gpt-5", "gpt_5", "chatgpt-"};
  // The short names need a separator after them here, since a bare "o1" in the middle of an id
  // says too little: "openai/o1-mini" matches, "my-o1" does not.
  constexpr std::array<std::string_view, 10> parts = {"o1-", "o3-", "o4-",   "o1_",   "o3_",
                                                      "o4_", "4.5", "gpt-5", "gpt_5", "gpt5"};
  for (auto prefix : prefixes) {
    if (model.starts_with(prefix))
      return true;
  }
  for (auto part : parts) {
    if (model.find(part) != std::string_view::npos)
      return true;
  }
  return false;
}

std::vector<json::Value> to_openai_tools(const std::vector<json::Value>& tools,
                                         const ToolNames& names) {
  std::vector<json::Value> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    // Works on a copy, so the request's own definition keeps its offered name. A definition
    // without a string "name" goes out unchanged inside the wrapper.
    json::Value function = tool;
    if (auto* name = find_member(tool, "name"); name != nullptr && name->is_string()) {
      function["name"] = names.to_wire(name->get<std::string>());
    }
    out.push_back(json::Value{{"type", "function"}, {"function", std::move(function)}});
  }
  return out;
}

// Builds as documents what write_tool_call writes as text; a change to the shape of a call belongs
// in both.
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

// Parses the very text that is sent, so document and body cannot drift apart. The default options
// apply: no "stream" members, and a temperature if the request has one and the model takes it. The
// dereference relies on the writer's text being valid JSON.
json::Value build_request_body(const ChatRequest& request, const ToolNames& names) {
  return *json::parse_text(request_body_text(request, names, {}));
}

namespace {

// A tool call as the service takes it; members in name order, as every body is written.
void write_tool_call(json::Writer& out, const models::ToolCall& call, const ToolNames& names) {
  out.begin_object();
  out.key("function");
  out.begin_object();
  out.key("arguments");
  // The arguments travel as a string holding JSON, not as a nested object: {"a":1} goes out as
  // "{\"a\":1}".
  out.string(json::dump(call.arguments));
  out.key("name");
  out.string(names.to_wire(call.name));
  out.end_object();
  out.key("id");
  out.string(call.id);
  out.key("type");
  out.string("function");
  out.end_object();
}

// The pairing must be the one computed for this message: it tells whether a tool result has its
// call, and which of the message's calls have a result. The same message can therefore give
// different texts as the history grows.
void write_message(json::Writer& out, const ChatMessage& message, const MessagePairing& pairing,
                   const ToolNames& names) {
  out.begin_object();
  out.key("content");
  out.string(message.content);
  out.key("role");
  // A result that answers no call before it cannot go out as a tool message.
  if (message.role == "tool" && !pairing.answers) {
    // The service refuses a tool message without a preceding call, so the content goes out as the
    // user's. Returning here also leaves out "tool_call_id", which would refer to nothing.
    out.string("user");
    out.end_object();
    return;
  }
  out.string(message.role);
  if (message.tool_call_id) {
    out.key("tool_call_id");
    out.string(*message.tool_call_id);
  }
  if (message.tool_calls) {
    // Calls without a result are left out; a message that made none keeps its empty list.
    if (message.tool_calls->empty()) {
      out.key("tool_calls");
      out.begin_array();
      out.end_array();
    } else if (!pairing.answered.empty()) {
      out.key("tool_calls");
      out.begin_array();
      // `pair.call` is an index into this message's own calls. With two calls of which only the
      // second has a result, one entry is written; with no results at all the member is left out.
      for (const auto& pair : pairing.answered) {
        write_tool_call(out, (*message.tool_calls)[pair.call], names);
      }
      out.end_array();
    }
  }
  out.end_object();
}

}  // namespace

// An entry of m_ends is the position just past a text, before the comma, hence the + 1 for the
// next start. Texts of 10 and 5 characters give ends 10 and 16, and text 1 is the 5 characters
// from 11.
std::string_view MessageTexts::text_at(std::size_t index) const {
  const std::size_t start = index == 0 ? 0 : m_ends[index - 1] + 1;
  return std::string_view(m_joined).substr(start, m_ends[index] - start);
}

std::string_view MessageTexts::first_texts(std::size_t count) const {
  return std::string_view(m_joined).substr(0, count == 0 ? 0 : m_ends[count - 1]);
}

// m_joined is cut before m_ends because its new length is read from there. Cutting at the end of
// the previous text takes the comma along: with ends 10 and 16, dropping from 1 leaves 10
// characters. `index` may not exceed the number kept, or the resizes would grow the lists.
void MessageTexts::drop_from(std::size_t index) {
  m_messages.resize(index);
  m_pairings.resize(index);
  m_joined.resize(index == 0 ? 0 : m_ends[index - 1]);
  m_ends.resize(index);
}

// Indexes must come in rising order without gaps: a new text is appended, so it lands at `index`
// only if exactly that many are kept. The four members m_messages, m_pairings, m_joined and m_ends
// change together here.
std::string_view MessageTexts::text_of(std::size_t index, const ChatMessage& message,
                                       const MessagePairing& pairing, const ToolNames& names) {
  if (index < m_ends.size()) {
    // The pairing is compared too, because a result arriving later changes a call's text while the
    // message itself stays equal.
    if (m_messages[index] == message && m_pairings[index] == pairing)
      return text_at(index);
    // Another conversation, or this one changed here: what follows is not this one's either.
    drop_from(index);
  }
  json::Writer one;
  write_message(one, message, pairing, names);
  m_messages.push_back(message);
  m_pairings.push_back(pairing);
  if (!m_ends.empty())
    m_joined += ',';
  m_joined += one.text();
  m_ends.push_back(m_joined.size());
  return text_at(index);
}

std::string request_body_text(const ChatRequest& request, const ToolNames& names,
                              const BodyOptions& options, MessageTexts* kept) {
  const bool reasoning = is_reasoning_model(request.model);
  json::Writer out;
  out.begin_object();
  if (request.max_tokens) {
    out.key("max_completion_tokens");
    out.unsigned_integer(*request.max_tokens);
  }
  out.key("messages");
  out.begin_array();
  if (request.system_prompt) {
    out.begin_object();
    out.key("content");
    out.string(*request.system_prompt);
    out.key("role");
    out.string(reasoning ? "developer" : "system");
    out.end_object();
  }
  // Declared outside the block below so that the lock lasts until the body is complete; the kept
  // texts are read, and the size stored, long after it was taken.
  std::unique_lock<std::mutex> holding;
  // The leading messages whose kept texts stand without being compared.
  std::size_t settled = 0;
  if (kept != nullptr) {
    holding = std::unique_lock(kept->m_mutex, std::try_to_lock);
    if (!holding.owns_lock()) {
      kept = nullptr;
    } else if (!(kept->m_names == names)) {
      // Other tool names change the calls' texts: nothing kept can be used.
      kept->m_names = names;
      kept->drop_from(0);
    }
  }
  if (kept != nullptr) {
    // An id of 0 counts as no id and is always compared. A request with fewer messages than are
    // kept cannot be an extension of them, so it is compared as well.
    if (request.history_id != 0 && request.history_id == kept->m_history_id &&
        kept->m_ends.size() <= request.messages.size()) {
      settled = pairing_settled_before(request.messages, kept->m_ends.size());
    }
    // Stored only after the test above, which needs the previous request's id.
    kept->m_history_id = request.history_id;
    // Leaves an eighth for growth: after a body of 8000 bytes, 9000 are reserved.
    out.reserve(kept->m_body_size + kept->m_body_size / 8);
  }
  const auto pairing = pair_tool_calls(request.messages, settled);
  // The writer puts only a comma between values, so the joined texts go in as one.
  if (settled > 0)
    out.raw_value(kept->first_texts(settled));
  // Each kept text goes into the body before the next text_of call, which may move the joined
  // texts and invalidate the view.
  for (std::size_t i = settled; i < request.messages.size(); ++i) {
    if (kept != nullptr) {
      out.raw_value(kept->text_of(i, request.messages[i], pairing[i], names));
    } else {
      write_message(out, request.messages[i], pairing[i], names);
    }
  }
  out.end_array();
  out.key("model");
  out.string(request.model);
  if (request.response_format) {
    out.key("response_format");
    out.value(*request.response_format);
  }
  if (options.stream) {
    out.key("stream");
    out.boolean(true);
    out.key("stream_options");
    out.begin_object();
    out.key("include_usage");
    out.boolean(true);
    out.end_object();
  }
  // All three must hold: no earlier refusal, a value in the request, and a model that takes one.
  // The last two are what sends_temperature tests.
  if (options.temperature && request.temperature && !reasoning) {
    out.key("temperature");
    out.number(*request.temperature);
  }
  if (!request.tools.empty()) {
    out.key("tools");
    out.begin_array();
    for (const auto& tool : to_openai_tools(request.tools, names))
      out.value(tool);
    out.end_array();
  }
  out.end_object();
  if (kept != nullptr)
    kept->m_body_size = out.text().size();
  return out.take();
}

bool sends_temperature(const ChatRequest& request) {
  return request.temperature && !is_reasoning_model(request.model);
}

// {"a":1,"a":2} gives a = 2, and text cut off midway gives {}. Valid JSON that is not an object,
// such as 3, is returned as it is.
json::Value parse_arguments(std::string_view text) {
  // Model output may repeat a member; the last one counts rather than losing all arguments.
  auto parsed = json::parse_text(text, json::ParseOptions{.refuse_duplicates = false});
  return parsed ? std::move(*parsed) : json::Value::object();
}

// The library keeps signed and unsigned integers apart, hence two branches. Negative numbers,
// fractions and strings give 0; 4294967297 wraps to 1.
std::uint32_t token_count(const json::Value* value) {
  if (value == nullptr)
    return 0;
  if (value->is_number_unsigned()) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>() & 0xFFFFFFFFu);
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value->get<std::int64_t>() & 0xFFFFFFFF);
  }
  return 0;
}

std::string generated_call_id() {
  return "call_" + uuid::v4();
}

// Only the first choice is read. A missing choice or message fails the answer; ids, names,
// arguments, usage and finish reason may be absent and leave empty or default values.
Result<models::ModelResponse> parse_response(const json::Value& answer, const ToolNames& names) {
  const json::Value* choices = find_member(answer, "choices");
  // The empty test must come before the access to element 0, which the array does not check.
  if (choices == nullptr || !choices->is_array() || choices->empty()) {
    return fail(AppError::provider("missing choices"));
  }
  const json::Value& choice = (*choices)[0];
  const json::Value* message = find_member(choice, "message");
  if (message == nullptr)
    return fail(AppError::provider("missing message"));

  models::ModelResponse response;
  response.content = string_or_empty(find_member(*message, "content"));
  if (const json::Value* calls = find_member(*message, "tool_calls"); calls && calls->is_array()) {
    for (const auto& element : *calls) {
      models::ToolCall call;
      call.id = string_or_empty(find_member(element, "id"));
      // Results are paired with their call by id, so a call may not go without one.
      if (call.id.empty())
        call.id = generated_call_id();
      const json::Value* function = find_member(element, "function");
      call.name =
          names.to_offered(string_or_empty(function ? find_member(*function, "name") : nullptr));
      const json::Value* arguments = function ? find_member(*function, "arguments") : nullptr;
      // Missing arguments, or ones that are not a string, are read as "{}", so the call still goes
      // through with an empty object.
      call.arguments = parse_arguments(
          arguments && arguments->is_string() ? arguments->get<std::string>() : std::string("{}"));
      response.tool_calls.push_back(std::move(call));
    }
  }
  if (const json::Value* usage = find_member(answer, "usage")) {
    response.usage.input_tokens = token_count(find_member(*usage, "prompt_tokens"));
    response.usage.output_tokens = token_count(find_member(*usage, "completion_tokens"));
  }
  if (const json::Value* reason = find_member(choice, "finish_reason");
      reason && reason->is_string()) {
    response.finish_reason = reason->get<std::string>();
  }
  return response;
}

}  // namespace zept::providers::openai
