#pragma once

// Local text embeddings for the semantic memory: feature hashing of words and character
// trigrams, so that no model or network is needed to store or find a memory.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zept::memory {

// The dimension of every vector this system stores.
inline constexpr std::size_t k_dimension = 64;

class Embedder {
 public:
  virtual ~Embedder() = default;
  virtual std::vector<float> embed(std::string_view text) const = 0;
};

class HashEmbedder final : public Embedder {
 public:
  // A zero dimension is refused (Validation): every index would be taken modulo zero.
  static Result<std::shared_ptr<HashEmbedder>> make(std::size_t dimension = k_dimension);

  std::size_t dimension() const { return m_dimension; }

  // The text is lower-cased as a whole (full mapping, final sigma included) and split into
  // maximal runs of alphabetic or numeric characters. Each run adds 1.0 at the index of its
  // hash, and each window of three characters of a run of three or more adds 0.5 at the index of
  // the window's hash. The vector is then scaled to length 1; a text without any run stays the
  // zero vector.
  std::vector<float> embed(std::string_view text) const override;

 private:
  explicit HashEmbedder(std::size_t dimension) : m_dimension(dimension) {}
  std::size_t m_dimension;
};

// The index a token (or trigram) falls on: SipHash-1-3 with zero keys over its bytes and 0xFF,
// modulo the dimension.
std::size_t feature_index(std::string_view token, std::size_t dimension);

}  // namespace zept::memory
