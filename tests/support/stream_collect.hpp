/*
 * Drains a model client's event stream into one plain record and compares that record with the
 * expected answer in a JSON fixture. Collecting sorts events by type and also notes whether the
 * stream stayed ended; the comparison then takes either the error path or the completed path.
 * Helpers load the fixture and turn tool calls into JSON so both sides can be compared as values.
 */
#pragma once

// What a model client's event stream yielded, gathered in the terms of the recorded fixtures,
// and the fixtures' own reading.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "providers/provider.hpp"

namespace zept::testing_support {

struct CollectedStream {
  std::vector<std::string> text;
  std::vector<models::ToolCall> calls;
  std::optional<providers::StreamEvent::Usage> usage;
  std::optional<models::ModelResponse> done;
  std::optional<std::string> error;
  // Counts only items that appear after the stream has once reported its end; 0 is the correct
  // result.
  int items_after_end = 0;
};

// A message without tool calls or a call id.
inline providers::ChatMessage chat_message(std::string role, std::string content) {
  return {.role = std::move(role),
          .content = std::move(content),
          .tool_call_id = std::nullopt,
          .tool_calls = std::nullopt};
}

inline CollectedStream collect(providers::EventStream& stream) {
  using providers::StreamEvent;
  CollectedStream out;
  while (auto item = stream.next()) {
    // Either a final response or an error must be the last item. The check does not stop the loop,
    // so later items are still gathered.
    EXPECT_FALSE(out.done || out.error) << "an item after the last one";
    if (!*item) {
      // A failed item holds no event to visit, hence the continue. Reading goes on, so that
      // anything following the error is noticed.
      out.error = item->error().display();
      continue;
    }
    std::visit(
        [&](const auto& event) {
          using T = std::decay_t<decltype(event)>;
          // The branches are chosen at compile time because each event type has different members;
          // a type matching none of them is ignored.
          if constexpr (std::is_same_v<T, StreamEvent::TextDelta>)
            out.text.push_back(event.text);
          if constexpr (std::is_same_v<T, StreamEvent::ToolCall>)
            out.calls.push_back(event.call);
          if constexpr (std::is_same_v<T, StreamEvent::Usage>)
            out.usage = event;
          if constexpr (std::is_same_v<T, StreamEvent::Done>)
            out.done = event.response;
        },
        (*item)->value);
  }
  // Asks three more times after the end, adding 1 for each item returned, so a stream that wakes
  // up again gives 1 to 3.
  for (int i = 0; i < 3; ++i)
    out.items_after_end += stream.next().has_value();
  return out;
}

inline json::Value read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return *json::parse_text(text);
}

// The calls as JSON; without their ids when the service gives none of its own.
inline json::Value calls_json(const std::vector<models::ToolCall>& calls, bool with_ids = true) {
  // Starts as an array so that no calls compare equal to [] and not to null.
  json::Value out = json::Value::array();
  for (const auto& call : calls) {
    json::Value one = json::to_value(call);
    if (!with_ids)
      one.erase("id");
    out.push_back(std::move(one));
  }
  return out;
}

// Checks a collected stream against a fixture's "expect" member.
inline void expect_fixture_answer(const CollectedStream& got, const json::Value& expect,
                                  bool with_ids = true) {
  // Compares piece by piece: "a" then "b" does not match a single "ab".
  EXPECT_EQ(got.text, expect["text"].get<std::vector<std::string>>());
  EXPECT_EQ(got.items_after_end, 0);
  if (expect.contains("error")) {
    // An empty optional never equals a string, so a missing error fails here too.
    EXPECT_EQ(got.error, expect["error"].get<std::string>());
    EXPECT_FALSE(got.done);
    EXPECT_TRUE(got.calls.empty());
    return;
  }
  // Stops this function before the response is dereferenced below, and shows the stream's error if
  // there was one.
  ASSERT_TRUE(got.done) << got.error.value_or("");
  EXPECT_EQ(calls_json(got.calls, with_ids), expect["toolCalls"]);
  // The calls must arrive both as separate events and, in the same order, inside the final
  // response.
  EXPECT_EQ(got.done->tool_calls, got.calls);
  EXPECT_EQ(got.done->content, expect["content"].get<std::string>());
  EXPECT_EQ(got.done->finish_reason, expect["finishReason"].get<std::string>());
  if (expect["usage"].is_null()) {
    EXPECT_FALSE(got.usage);
    // Without a usage event the final response must carry default token counts.
    EXPECT_EQ(got.done->usage, models::TokenUsage{});
  } else {
    ASSERT_TRUE(got.usage);
    EXPECT_EQ(got.usage->input_tokens, expect["usage"]["inputTokens"].get<std::uint32_t>());
    EXPECT_EQ(got.usage->output_tokens, expect["usage"]["outputTokens"].get<std::uint32_t>());
    EXPECT_EQ(got.done->usage.input_tokens, got.usage->input_tokens);
    EXPECT_EQ(got.done->usage.output_tokens, got.usage->output_tokens);
  }
}

}  // namespace zept::testing_support
