/*
 * Builds search hits by hand and compares the exact JSON text made from them, with no store or
 * database involved.
 */
#include "tools/knowledge/search_hits.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zept::tools::knowledge {
namespace {

// The value must be valid JSON text, and the last two fields of the hit stay empty.
models::MemorySearchHit hit(std::string key, float score, const char* value) {
  return {std::move(key), json::parse_text(value).value(), score, {}, {}};
}

TEST(SearchHitsJson, RoundsScoresToThousandthsAndCopiesValues) {
  // 0.12345 goes down to 0.123 and 0.9996 up to 1.0. The float 0.0005f lies just above half a
  // thousandth, so it becomes 0.001. JSON has no NaN or infinity, so those scores come out as
  // null.
  std::vector<models::MemorySearchHit> hits{
      hit("a", 0.12345f, R"({"z":[1,{"y":null}],"b":"t"})"),
      hit("b", 0.9996f, R"("text")"),
      hit("c", 0.0f, "null"),
      hit("d", 0.0005f, "1"),
      hit("e", -0.25f, "[]"),
      hit("f", std::numeric_limits<float>::quiet_NaN(), "true"),
      hit("g", std::numeric_limits<float>::infinity(), "2")};
  EXPECT_EQ(json::dump(search_hits_json(hits)),
            R"([{"key":"a","score":0.123,"value":{"b":"t","z":[1,{"y":null}]}},)"
            R"({"key":"b","score":1.0,"value":"text"},)"
            R"({"key":"c","score":0.0,"value":null},)"
            R"({"key":"d","score":0.001,"value":1},)"
            R"({"key":"e","score":-0.25,"value":[]},)"
            R"({"key":"f","score":null,"value":true},)"
            R"({"key":"g","score":null,"value":2}])");
  EXPECT_EQ(json::dump(search_hits_json({})), "[]");
}

}  // namespace
}  // namespace zept::tools::knowledge
