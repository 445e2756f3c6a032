#include "runtime/memory/scoring.hpp"

#include <cmath>

namespace zept::runtime::memory {

namespace {

constexpr std::size_t k_lanes = 8;

float finish(float dot, float query_root, float row_root) {
  const float denominator = query_root * row_root;
  return denominator == 0.0F ? 0.0F : dot / denominator;
}

}  // namespace

float vector_root(std::span<const float> vector) {
  float sum = 0.0F;
  for (const float component : vector) sum += component * component;
  return std::sqrt(sum);
}

void score_rows(std::span<const float> query, float query_root, const float* rows,
                const float* roots, std::size_t count, float* scores) {
  const std::size_t dimension = query.size();
  const float* q = query.data();
  std::size_t row = 0;
  // Eight independent sums at a time keep the adder busy without reordering any one sum.
  for (; row + k_lanes <= count; row += k_lanes) {
    float dot[k_lanes] = {};
    const float* base = rows + row * dimension;
    for (std::size_t i = 0; i < dimension; ++i) {
      for (std::size_t lane = 0; lane < k_lanes; ++lane) {
        dot[lane] += q[i] * base[lane * dimension + i];
      }
    }
    for (std::size_t lane = 0; lane < k_lanes; ++lane) {
      scores[row + lane] = finish(dot[lane], query_root, roots[row + lane]);
    }
  }
  for (; row < count; ++row) {
    float dot = 0.0F;
    const float* base = rows + row * dimension;
    for (std::size_t i = 0; i < dimension; ++i) dot += q[i] * base[i];
    scores[row] = finish(dot, query_root, roots[row]);
  }
}

}  // namespace zept::runtime::memory
