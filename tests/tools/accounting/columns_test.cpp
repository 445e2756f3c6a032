/*
 * Checks that column names and types are joined by position into a JSON array of objects, in the
 * order given.
 */
#include "tools/accounting/columns.hpp"

#include <gtest/gtest.h>

namespace zept::tools::accounting {
namespace {

TEST(ColumnsJson, PairsNamesAndTypesAsFarAsTheShorterListReaches) {
  EXPECT_EQ(json::dump(columns_json({"a", "b"}, {"INTEGER", "TEXT"})),
            R"([{"name":"a","type":"INTEGER"},{"name":"b","type":"TEXT"}])");
  EXPECT_EQ(json::dump(columns_json({"a", "b", "c"}, {"INTEGER", "TEXT"})),
            R"([{"name":"a","type":"INTEGER"},{"name":"b","type":"TEXT"}])");
  // Here the types are the longer list, and TEXT, which has no name, is dropped.
  EXPECT_EQ(json::dump(columns_json({"a"}, {"REAL", "TEXT"})), R"([{"name":"a","type":"REAL"}])");
  EXPECT_EQ(json::dump(columns_json({}, {})), "[]");
}

}  // namespace
}  // namespace zept::tools::accounting
