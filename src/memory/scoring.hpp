#pragma once

// The one cosine routine of the memory search. The in-memory index and the full scan of the
// table both score through it, so their scores are bit for bit the same: every row's sums run
// over its components in order, in 32-bit floats, and several rows are summed side by side
// rather than one row's sum being split.
//
// The rows are laid out in tiles of `tile_rows` rows: a tile holds component 0 of its rows side
// by side, then component 1, and so on. Summing a tile is then a few vector operations per
// component, and a query's zero components need not be read at all. Small tiles waste little
// room on a small set of rows; large ones let a large set be read as long runs of memory. The
// scores are the same for every tile size.

#include <cstddef>
#include <span>

namespace zept::memory {

inline constexpr std::size_t k_tile_rows = 16;
inline constexpr std::size_t k_large_tile_rows = 1024;

// The square root of the sum of squares of the components, summed in order.
float vector_root(std::span<const float> vector);

// How many floats `count` tiled rows of `dimension` components take: whole tiles, the rows past
// `count` in the last one left as zeros.
inline std::size_t tiled_size(std::size_t count, std::size_t dimension,
                              std::size_t tile_rows = k_tile_rows) {
  return (count + tile_rows - 1) / tile_rows * tile_rows * dimension;
}

// Where component `component` of row `row` lies in the tiled layout.
inline std::size_t tiled_offset(std::size_t row, std::size_t component, std::size_t dimension,
                                std::size_t tile_rows = k_tile_rows) {
  return row / tile_rows * tile_rows * dimension + component * tile_rows + row % tile_rows;
}

// Writes a row's components into the tiled layout (`vector` has `dimension` components).
void put_tiled(float* tiles, std::size_t row, std::span<const float> vector,
               std::size_t tile_rows = k_tile_rows);

// Scores `count` tiled rows of `query.size()` components against the query: dot product /
// (query_root × row root), 0 when that product is 0. `roots` holds each row's `vector_root`; a
// row stored with another length is kept as zeros with root 0, so it scores 0 like a row of
// differing length. `tile_rows` is at most k_large_tile_rows.
void score_rows(std::span<const float> query, float query_root, const float* tiles,
                const float* roots, std::size_t count, float* scores,
                std::size_t tile_rows = k_tile_rows);

}  // namespace zept::memory
