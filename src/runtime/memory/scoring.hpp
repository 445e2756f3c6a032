#pragma once

// The one cosine routine of the memory search. The in-memory index and the full scan of the
// table both score through it, so their scores are bit for bit the same: every row's sums run
// over its components in order, in 32-bit floats, and several rows are summed side by side
// rather than one row's sum being split.

#include <cstddef>
#include <span>

namespace zept::runtime::memory {

// The square root of the sum of squares of the components, summed in order.
float vector_root(std::span<const float> vector);

// Scores `count` rows of `dimension` floats each, laid out one after the other in `rows`, against
// the query: dot product / (query_root × row root), 0 when that product is 0. `roots` holds each
// row's `vector_root`; a row stored with another length is kept as zeros with root 0, so it
// scores 0 like a row of differing length.
void score_rows(std::span<const float> query, float query_root, const float* rows,
                const float* roots, std::size_t count, float* scores);

}  // namespace zept::runtime::memory
