/*
 * Checks when a run counts as stuck: a new turn repeats a call from the history, or the failure
 * count is 2 or more. Each table row passes its calls and count against one shared history.
 */
#include "runtime/execution/stagnation.hpp"

#include <gtest/gtest.h>

namespace zept::runtime::execution {
namespace {

// Every call gets the same id, so only name and arguments tell calls apart here.
models::ToolCall call(std::string name, const char* arguments) {
  return {"id", std::move(name), json::Value::parse(arguments)};
}

TEST(StagnationReason, RepeatedCallsAndFailingTurns) {
  const std::vector<CallHistoryEntry> history{
      call_history_entry(call("math_calculate", R"({"expression": "2+3", "precision": 2})")),
      call_history_entry(call("web.search", R"({"query": "x"})"))};
  EXPECT_EQ(history[0].arguments, R"({"expression":"2+3","precision":2})");

  // With several repeats the first in turn order is named: "a" is new, so 'web.search' is reported
  // before 'math_calculate'.
  const struct {
    std::vector<models::ToolCall> calls;
    std::uint32_t failures;
    std::optional<std::string> reason;
  } cases[] = {
      {{call("math_calculate", R"({"expression": "2+4"})")}, 0, std::nullopt},
      // Member order does not make another call.
      {{call("math_calculate", R"({"precision": 2, "expression": "2+3"})")},
       0,
       "Repeated identical call to 'math_calculate'"},
      // The name is compared as written.
      {{call("web_search", R"({"query": "x"})")}, 0, std::nullopt},
      {{call("a", "{}"), call("web.search", R"({"query": "x"})"),
        call("math_calculate", R"({"expression": "2+3", "precision": 2})")},
       1,
       "Repeated identical call to 'web.search'"},
      {{call("a", "{}")}, 2, "Consecutive tool execution failures"},
      {{call("web.search", R"({"query": "x"})")}, 3, "Consecutive tool execution failures"},
      {{}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty turn has no first call to print, hence the dash.
    EXPECT_EQ(stagnation_reason(c.calls, history, c.failures), c.reason)
        << (c.calls.empty() ? "-" : c.calls[0].name);
  }
}

}  // namespace
}  // namespace zept::runtime::execution
