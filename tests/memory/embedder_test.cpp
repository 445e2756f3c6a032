// The hashed embedding against the table computed by tests/support/embedding_cases.py.

#include "memory/embedder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "test_paths.hpp"

namespace zept::memory {
namespace {

TEST(HashEmbedder, FeatureIndexesOfKnownTokens) {
  // The indexes are pinned for dimension 64, so each lies in 0 to 63. Vectors already stored
  // depend on them: if a token moved to another index, old rows would no longer match new queries.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"memory", 6}, {"mem", 59}, {"emo", 37}, {"hello", 25}, {"a", 51}};
  for (const auto& [token, index] : cases)
    EXPECT_EQ(feature_index(token, 64), index) << token;
}

TEST(HashEmbedder, MatchesTheIndependentTable) {
  std::ifstream in(std::string(ZEPT_TEST_FIXTURES) + "/embedding_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto cases = json::parse_text(text.str());
  ASSERT_TRUE(cases) << cases.error().display();
  // Without a minimum count, an emptied table would let the loop below pass without checking
  // anything.
  ASSERT_GE(cases->size(), 20u);
  auto embedder = HashEmbedder::make(64);
  ASSERT_TRUE(embedder);
  for (const auto& c : *cases) {
    const std::string input = c["text"].get<std::string>();
    const auto vector = (*embedder)->embed(input);
    ASSERT_EQ(vector.size(), 64u);
    // The table lists components by index, written as text keys; an index it leaves out is
    // expected to be 0.
    std::vector<float> expected(64, 0.0F);
    for (const auto& [index, value] : c["components"].items()) {
      expected[std::stoul(index)] = value.get<float>();
    }
    for (std::size_t i = 0; i < 64; ++i) {
      // The table is computed by separate code, so small rounding differences are allowed here.
      EXPECT_NEAR(vector[i], expected[i], 1e-6) << "'" << input << "' component " << i;
    }
  }
}

TEST(HashEmbedder, CaseFoldingAndTheZeroVector) {
  auto embedder = *HashEmbedder::make(64);
  EXPECT_EQ(embedder->embed("Memory"), embedder->embed("memory"));
  // Final sigma: "ΟΔΟΣ" lower-cases to "οδος" with a final "ς", not "σ".
  EXPECT_EQ(embedder->embed("ΟΔΟΣ"), embedder->embed("οδος"));
  // Shows that the equality above is no accident: the two sigmas give different vectors.
  EXPECT_NE(embedder->embed("ΟΔΟΣ"), embedder->embed("οδοσ"));
  // Text without a token gives all zeros rather than an error, so callers must cope with a vector
  // of length zero.
  EXPECT_EQ(embedder->embed("?!. ,;"), std::vector<float>(64, 0.0F));
  EXPECT_EQ(embedder->embed(""), std::vector<float>(64, 0.0F));
}

TEST(HashEmbedder, RefusesAZeroDimension) {
  auto made = HashEmbedder::make(0);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().display(), "validation error: the embedding dimension must be positive");
  // Any positive dimension will do, not just powers of two.
  auto small = HashEmbedder::make(3);
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)->embed("hello world").size(), 3u);
}

}  // namespace
}  // namespace zept::memory
