// The cosine routine against the plain in-order sum of each row, bit for bit: rows in tiles of
// any count, queries with zero components (which the routine may leave out), and rows with
// components that are not finite or whose squares overflow (which it may not).

#include "memory/scoring.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zept::memory {
namespace {

constexpr float k_inf = std::numeric_limits<float>::infinity();
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// Each row's score as the table scan of old summed it: every component, in order.
float plain_score(const std::vector<float>& query, const std::vector<float>& row) {
  float dot = 0.0F;
  for (std::size_t i = 0; i < query.size(); ++i)
    dot += query[i] * row[i];
  const float denominator = vector_root(query) * vector_root(row);
  return denominator == 0.0F ? 0.0F : dot / denominator;
}

std::vector<float> tiled_scores(const std::vector<float>& query,
                                const std::vector<std::vector<float>>& rows) {
  std::vector<float> tiles(tiled_size(rows.size(), query.size()), 0.0F);
  std::vector<float> roots;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    put_tiled(tiles.data(), r, rows[r]);
    roots.push_back(vector_root(rows[r]));
  }
  std::vector<float> scores(rows.size());
  score_rows(query, vector_root(query), tiles.data(), roots.data(), rows.size(), scores.data());
  return scores;
}

TEST(ScoreRows, EqualsThePlainSumOfEveryRowBitForBit) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> component(-1.0F, 1.0F);
  constexpr std::size_t k_dimension = 64;
  auto vector = [&](double zero_share) {
    std::vector<float> v(k_dimension);
    for (auto& c : v)
      c = std::uniform_real_distribution<double>(0, 1)(random) < zero_share ? 0.0F
                                                                            : component(random);
    return v;
  };
  struct Odd {
    const char* what;
    std::size_t component;
    float value;
  };
  // Rows a zero query component must still reach: 0 × ∞ and 0 × NaN are NaN, and a row whose
  // squares overflow has an infinite root while its components are finite.
  const Odd odd_rows[] = {{"infinite", 3, k_inf},       {"minus infinite", 5, -k_inf},
                          {"not a number", 7, k_nan},   {"overflowing squares", 9, 3e38F},
                          {"negative zero", 11, -0.0F}, {"tiny", 13, 1e-45F}};
  for (const std::size_t count : {0, 1, 15, 16, 17, 40}) {
    for (const double query_zeros : {0.0, 0.7, 1.0}) {
      std::vector<float> query = vector(query_zeros);
      query[3] = query[5] = query[7] = query[9] = 0.0F;  // zero where the odd rows are odd
      query[1] = -0.0F;
      std::vector<std::vector<float>> rows;
      for (std::size_t r = 0; r < count; ++r)
        rows.push_back(vector(0.3));
      for (std::size_t r = 0; r < count && r < std::size(odd_rows); ++r) {
        rows[r * 7 % count][odd_rows[r].component] = odd_rows[r].value;
      }
      if (count > 2)
        rows[2] = std::vector<float>(k_dimension, 0.0F);
      const auto scores = tiled_scores(query, rows);
      for (std::size_t r = 0; r < count; ++r) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(scores[r]),
                  std::bit_cast<std::uint32_t>(plain_score(query, rows[r])))
            << "row " << r << " of " << count << ", query zeros " << query_zeros;
      }
    }
  }
}

TEST(ScoreRows, KeepsEachRowInItsTileAfterOthersAreWritten) {
  constexpr std::size_t k_dimension = 3;
  const std::vector<std::vector<float>> rows = {
      {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1},
      {1, 1, 1}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {3, 0, 0}, {0, 3, 0},
      {0, 0, 3}, {1, 2, 3}, {3, 2, 1}, {2, 2, 2}, {1, 0, 0}, {0, 1, 0}};
  const auto scores = tiled_scores({1, 0, 0}, rows);
  ASSERT_EQ(scores.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(scores[r], plain_score({1, 0, 0}, rows[r])) << "row " << r;
  }
  EXPECT_EQ(tiled_size(17, k_dimension), 2 * k_tile_rows * k_dimension);
  EXPECT_EQ(tiled_size(16, k_dimension), k_tile_rows * k_dimension);
}

}  // namespace
}  // namespace zept::memory
