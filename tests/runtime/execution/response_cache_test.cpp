/*
 * Pins down the key under which a model answer is cached and the rules for storing and reading it.
 * The key tests change one part of a sample request at a time and compare hashes, without a
 * database. The database tests store and look up that same request; there the outer result says
 * whether the call worked and the inner optional whether an answer was found. Temperature decides
 * whether the table is used at all: 0.1 reaches it, while 0.11, 1.0, NaN and an unset one do not.
 */
#include "runtime/execution/response_cache.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "support/storage_fixture.hpp"

namespace zept::runtime::execution {
namespace {

using providers::ChatMessage;
using providers::ChatRequest;

// A user turn, an assistant turn that calls a tool and the tool's result give the key tests a
// field of each kind to change. The token limit stays unset, so setting one counts as a change.
ChatRequest base_request() {
  ChatRequest request;
  request.model = "gpt-4o-mini";
  request.messages = {{"user", "hello", std::nullopt, std::nullopt},
                      {"assistant", "", std::nullopt,
                       std::vector<models::ToolCall>{{"c1", "web_search", {{"q", "x"}, {"a", 1}}}}},
                      {"tool", "\"result\"", "c1", std::nullopt}};
  request.tools = {
      {{"name", "web_search"}, {"description", "d"}, {"parameters", json::Value::object()}}};
  request.system_prompt = "You help.";
  request.temperature = 0.1;
  return request;
}

TEST(ResponseCacheKey, CoversWhatShapesTheAnswer) {
  const auto base = base_request();
  const auto key = response_cache_key(base);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto same = base;
  // Temperature and response format stay out of the key, so requests at 0.0 and 0.1 share one
  // entry.
  same.temperature = 0.0;
  same.response_format = json::Value{{"type", "json_object"}};
  EXPECT_EQ(response_cache_key(same), key);

  const struct {
    std::string what;
    void (*change)(ChatRequest&);
  } changes[] = {
      {"no system prompt against an empty one", [](ChatRequest& r) { r.system_prompt = ""; }},
      {"no system prompt", [](ChatRequest& r) { r.system_prompt.reset(); }},
      {"text moved from role to content",
       [](ChatRequest& r) {
         // Role and content joined give "userhello" before and after, so the keys differ only if
         // the hash marks where one field ends.
         r.messages[0] = {"use", "rhello", std::nullopt, std::nullopt};
       }},
      {"a token limit", [](ChatRequest& r) { r.max_tokens = 256; }},
      {"another tool call",
       [](ChatRequest& r) { (*r.messages[1].tool_calls)[0].name = "web_fetch"; }},
      {"other call arguments",
       [](ChatRequest& r) { (*r.messages[1].tool_calls)[0].arguments["q"] = "y"; }},
      {"another tool call id", [](ChatRequest& r) { r.messages[2].tool_call_id = "c2"; }},
      {"an empty call list against none",
       [](ChatRequest& r) { r.messages[0].tool_calls.emplace(); }},
      {"a tool definition", [](ChatRequest& r) { r.tools[0]["description"] = "e"; }},
      {"the model", [](ChatRequest& r) { r.model = "gpt-4o"; }},
  };
  // The set starts with the base key, so an insert fails when a change hashes like the base or
  // like an earlier change.
  std::set<std::string> keys{key};
  for (const auto& c : changes) {
    auto changed = base;
    c.change(changed);
    if (c.what == "an empty call list against none") {
      // An empty list adds no text, so it hashes like an absent one.
      EXPECT_EQ(response_cache_key(changed), key) << c.what;
      continue;
    }
    EXPECT_TRUE(keys.insert(response_cache_key(changed)).second) << c.what;
  }
  // Two set limits must differ from each other too, not just from an unset one.
  auto limited = base;
  limited.max_tokens = 256;
  auto other_limit = base;
  other_limit.max_tokens = 512;
  EXPECT_NE(response_cache_key(limited), response_cache_key(other_limit));
}

TEST(ResponseCacheKey, KeepsLeadingZeros) {
  // Some request among a few hundred hashes to a value below 2^60.
  bool seen = false;
  // About one key in 16 starts with a zero digit, so 2000 tries are ample. Without padding such a
  // key would have 15 digits or fewer and fail the size check.
  for (int i = 0; i < 2000 && !seen; ++i) {
    ChatRequest request;
    request.model = "m" + std::to_string(i);
    const auto key = response_cache_key(request);
    ASSERT_EQ(key.size(), 16u);
    seen = key.front() == '0';
  }
  EXPECT_TRUE(seen);
}

class ResponseCacheTest : public testing_support::StorageTest {
 protected:
  models::ModelResponse answer(std::string content, std::string finish = "stop") {
    return {std::move(content), {{"c9", "math_calculate", {{"e", "1+1"}}}}, {12, 3}, finish};
  }
};

TEST_F(ResponseCacheTest, StoresAndReadsRepeatableAnswers) {
  const auto request = base_request();
  auto first = lookup_cached_response(db(), request);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::nullopt);
  ASSERT_TRUE(store_cached_response(db(), request, answer("one")));
  // The second store under the same key replaces the first. The query below has no WHERE clause,
  // so its single line of output also proves that no second row was added.
  ASSERT_TRUE(store_cached_response(db(), request, answer("two")));
  auto hit = lookup_cached_response(db(), request);
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ(**hit, answer("two"));
  EXPECT_EQ(cli("SELECT prompt_hash, model_id, response_json FROM response_cache;"),
            response_cache_key(request) +
                "|gpt-4o-mini|{\"content\":\"two\",\"toolCalls\":[{\"id\":\"c9\",\"name\":"
                "\"math_calculate\",\"arguments\":{\"e\":\"1+1\"}}],\"usage\":{\"inputTokens\":12,"
                "\"outputTokens\":3},\"finishReason\":\"stop\"}\n");

  // A stalled answer is never stored.
  auto stalled = request;
  stalled.messages.push_back({"user", "again", std::nullopt, std::nullopt});
  // Declining to store still counts as success. The extra message gives this request a key of its
  // own, so a stored answer would have raised the count to 2.
  ASSERT_TRUE(store_cached_response(db(), stalled, answer("cut", "timeout")));
  EXPECT_EQ(cli("SELECT count(*) FROM response_cache;"), "1\n");

  // A damaged row is a miss, and the next store repairs it.
  cli("UPDATE response_cache SET response_json = '{\"content\":';");
  // The JSON breaks off after the colon and cannot be parsed, yet the lookup succeeds with no
  // answer instead of returning an error.
  auto damaged = lookup_cached_response(db(), request);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(*damaged, std::nullopt);
  ASSERT_TRUE(store_cached_response(db(), request, answer("three")));
  EXPECT_EQ((**lookup_cached_response(db(), request)).content, "three");
}

TEST_F(ResponseCacheTest, OtherTemperaturesNeverTouchTheDatabase) {
  // With the table gone, a call that touched it would fail, so success in the loop proves that the
  // temperature was checked first.
  cli("DROP TABLE response_cache;");
  auto request = base_request();
  for (const std::optional<double> temperature :
       {std::optional<double>(0.11), std::optional<double>(),
        std::optional<double>(std::numeric_limits<double>::quiet_NaN()),
        std::optional<double>(1.0)}) {
    request.temperature = temperature;
    auto looked = lookup_cached_response(db(), request);
    ASSERT_TRUE(looked) << looked.error().display();
    EXPECT_EQ(*looked, std::nullopt);
    EXPECT_TRUE(store_cached_response(db(), request, answer("x")));
  }
  // The counter-check: at 0.1 both calls do reach the missing table and fail.
  request.temperature = 0.1;
  EXPECT_FALSE(lookup_cached_response(db(), request));
  EXPECT_FALSE(store_cached_response(db(), request, answer("x")));
}

}  // namespace
}  // namespace zept::runtime::execution
