/*
 * Checks how stored message records turn into the chat messages for a provider: one for one, in
 * order, with the role enum as lowercase text.
 */
#include "commands/run_history.hpp"

#include <gtest/gtest.h>

namespace zept::commands::runs {
namespace {

TEST(HistoryToChatMessages, CarriesRoleContentAndToolCallIdOnly) {
  // The second record holds an empty JSON object where the others hold a default value; both must
  // leave the message's last field unset.
  std::vector<models::MessageRecord> history{
      {"m1", "c", models::MessageRole::System, "rules", std::nullopt, json::Value(), {}},
      {"m2", "c", models::MessageRole::User, "hi", std::nullopt, json::Value::object(), {}},
      {"m3", "c", models::MessageRole::Assistant, "", std::nullopt, json::Value(), {}},
      {"m4", "c", models::MessageRole::Tool, "42", "call_7", json::Value(), {}}};
  // Whole vectors are compared, so a dropped empty assistant message or a changed order fails too.
  // The history is moved from here and must not be read afterwards.
  EXPECT_EQ(history_to_chat_messages(std::move(history)),
            (std::vector<providers::ChatMessage>{{"system", "rules", std::nullopt, std::nullopt},
                                                 {"user", "hi", std::nullopt, std::nullopt},
                                                 {"assistant", "", std::nullopt, std::nullopt},
                                                 {"tool", "42", "call_7", std::nullopt}}));
  EXPECT_TRUE(history_to_chat_messages({}).empty());
}

}  // namespace
}  // namespace zept::commands::runs
