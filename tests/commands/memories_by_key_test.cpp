/*
 * Pins down how a list of memory records is indexed by key: of a, b, a holding 1, 2, 3, the later
 * a wins, leaving two entries.
 */
#include "commands/memories_by_key.hpp"

#include <gtest/gtest.h>

namespace zept::commands::memory {
namespace {

TEST(IndexMemoriesByKey, KeepsTheLastRecordOfEachKey) {
  std::vector<models::MemoryRecord> records{
      {"a", json::Value(1), {}, {}}, {"b", json::Value(2), {}, {}}, {"a", json::Value(3), {}, {}}};
  auto by_key = index_memories_by_key(std::move(records));
  ASSERT_EQ(by_key.size(), 2u);
  EXPECT_EQ(by_key.at("a").value, json::Value(3));
  EXPECT_EQ(by_key.at("a").key, "a");
  EXPECT_EQ(by_key.at("b").value, json::Value(2));
  // An empty list gives an empty index.
  EXPECT_TRUE(index_memories_by_key({}).empty());
}

}  // namespace
}  // namespace zept::commands::memory
