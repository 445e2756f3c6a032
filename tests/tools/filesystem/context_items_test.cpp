/*
 * Checks that a list of context items is reduced to its texts.
 */
#include "tools/filesystem/context_items.hpp"

#include <gtest/gtest.h>

namespace zept::tools::filesystem {
namespace {

TEST(ContextItemTexts, KeepsOnlyTheTextsInOrder) {
  std::vector<models::ContextItem> items{
      {"1", "/a.txt", "text/plain", "first", json::Value::object()},
      {"2", "/b", std::nullopt, "", json::Value()},
      {"3", "/c.md", "text/markdown", "third", json::Value()}};
  // The second item's empty text keeps its place, so the result still lines up with the items.
  EXPECT_EQ(context_item_texts(std::move(items)), (std::vector<std::string>{"first", "", "third"}));
  EXPECT_TRUE(context_item_texts({}).empty());
}

}  // namespace
}  // namespace zept::tools::filesystem
