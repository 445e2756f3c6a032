#include "runtime/memory/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zept::runtime::memory {

namespace {

constexpr std::size_t k_prefetch_tiles = 4;

float finish(float dot, float query_root, float row_root) {
  const float denominator = query_root * row_root;
  return denominator == 0.0F ? 0.0F : dot / denominator;
}

// Adds component `component` of the tile's rows, times the query's component, to their sums.
inline void add_component(float (&dot)[k_tile_rows], float q, const float* tile,
                          std::size_t component) {
  const float* column = tile + component * k_tile_rows;
  for (std::size_t lane = 0; lane < k_tile_rows; ++lane) dot[lane] += q * column[lane];
}

}  // namespace

float vector_root(std::span<const float> vector) {
  float sum = 0.0F;
  for (const float component : vector) sum += component * component;
  return std::sqrt(sum);
}

void put_tiled(float* tiles, std::size_t row, std::span<const float> vector) {
  for (std::size_t i = 0; i < vector.size(); ++i) {
    tiles[tiled_offset(row, i, vector.size())] = vector[i];
  }
}

void score_rows(std::span<const float> query, float query_root, const float* tiles,
                const float* roots, std::size_t count, float* scores) {
  const std::size_t dimension = query.size();
  // A sum starts at +0 and can never become -0, so adding the product of a zero component and a
  // finite one (±0) leaves it as it was: for rows whose components are all finite, the query's
  // zero components can be left out without changing a bit of the result. A row's root is
  // finite only when all its components are; rows with another root take every component.
  std::vector<std::size_t> used;
  used.reserve(dimension);
  for (std::size_t i = 0; i < dimension; ++i) {
    if (query[i] != 0.0F) used.push_back(i);
  }
  for (std::size_t first = 0; first < count; first += k_tile_rows) {
    const std::size_t rows = std::min(k_tile_rows, count - first);
    const float* tile = tiles + first * dimension;
    const bool finite = std::all_of(roots + first, roots + first + rows,
                                    [](float root) { return std::isfinite(root); });
    float dot[k_tile_rows] = {};
    if (finite) {
      // The columns a tile ahead are asked for now: they are scattered over the tile, which the
      // processor's own prefetching does not foresee.
      if (first + k_prefetch_tiles * k_tile_rows < count) {
        const float* ahead = tile + k_prefetch_tiles * k_tile_rows * dimension;
        for (const std::size_t i : used) __builtin_prefetch(ahead + i * k_tile_rows);
      }
      for (const std::size_t i : used) add_component(dot, query[i], tile, i);
    } else {
      for (std::size_t i = 0; i < dimension; ++i) add_component(dot, query[i], tile, i);
    }
    for (std::size_t lane = 0; lane < rows; ++lane) {
      scores[first + lane] = finish(dot[lane], query_root, roots[first + lane]);
    }
  }
}

}  // namespace zept::runtime::memory
