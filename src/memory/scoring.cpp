#include "memory/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zept::memory {

namespace {

// How many tiles of small tiles ahead the columns are asked for: a small tile's columns are
// scattered over it, which the processor's own prefetching does not foresee. A large tile's
// columns are long runs it follows by itself.
constexpr std::size_t k_prefetch_tiles = 4;

float finish(float dot, float query_root, float row_root) {
  const float denominator = query_root * row_root;
  return denominator == 0.0F ? 0.0F : dot / denominator;
}

// Adds component `component` of the tile's rows, times the query's component, to their sums.
template <std::size_t TileRows>
inline void add_component(float (&dot)[TileRows], float q, const float* tile,
                          std::size_t component) {
  const float* column = tile + component * TileRows;
  for (std::size_t lane = 0; lane < TileRows; ++lane)
    dot[lane] += q * column[lane];
}

template <std::size_t TileRows>
void score_tiles(std::span<const float> query, float query_root, const float* tiles,
                 const float* roots, std::size_t count, float* scores,
                 const std::vector<std::size_t>& used) {
  const std::size_t dimension = query.size();
  for (std::size_t first = 0; first < count; first += TileRows) {
    const std::size_t rows = std::min(TileRows, count - first);
    const float* tile = tiles + first * dimension;
    const bool finite = std::all_of(roots + first, roots + first + rows,
                                    [](float root) { return std::isfinite(root); });
    alignas(64) float dot[TileRows] = {};
    if (finite) {
      if (TileRows == k_tile_rows && first + k_prefetch_tiles * TileRows < count) {
        const float* ahead = tile + k_prefetch_tiles * TileRows * dimension;
        for (const std::size_t i : used)
          __builtin_prefetch(ahead + i * TileRows);
      }
      for (const std::size_t i : used)
        add_component(dot, query[i], tile, i);
    } else {
      for (std::size_t i = 0; i < dimension; ++i)
        add_component(dot, query[i], tile, i);
    }
    for (std::size_t lane = 0; lane < rows; ++lane) {
      scores[first + lane] = finish(dot[lane], query_root, roots[first + lane]);
    }
  }
}

}  // namespace

float vector_root(std::span<const float> vector) {
  float sum = 0.0F;
  for (const float component : vector)
    sum += component * component;
  return std::sqrt(sum);
}

void put_tiled(float* tiles, std::size_t row, std::span<const float> vector,
               std::size_t tile_rows) {
  for (std::size_t i = 0; i < vector.size(); ++i) {
    tiles[tiled_offset(row, i, vector.size(), tile_rows)] = vector[i];
  }
}

void score_rows(std::span<const float> query, float query_root, const float* tiles,
                const float* roots, std::size_t count, float* scores, std::size_t tile_rows) {
  // A sum starts at +0 and can never become -0, so adding the product of a zero component and a
  // finite one (±0) leaves it as it was: for rows whose components are all finite, the query's
  // zero components can be left out without changing a bit of the result. A row's root is
  // finite only when all its components are; rows with another root take every component.
  std::vector<std::size_t> used;
  used.reserve(query.size());
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (query[i] != 0.0F)
      used.push_back(i);
  }
  if (tile_rows == k_large_tile_rows) {
    score_tiles<k_large_tile_rows>(query, query_root, tiles, roots, count, scores, used);
  } else {
    score_tiles<k_tile_rows>(query, query_root, tiles, roots, count, scores, used);
  }
}

}  // namespace zept::memory
