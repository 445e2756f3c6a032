/*
 * Turns text into a vector of fixed length by adding up weights for hashed words and character
 * trigrams. The embed method walks the lowered text once, gathering character offsets until a run
 * ends, then adds that run's weights at the places feature_index gives. Tokens that fall on the
 * same index add up there.
 */
#include "memory/embedder.hpp"

#include <cmath>

#include "base/siphash.hpp"
#include "base/text.hpp"

namespace zept::memory {

Result<std::shared_ptr<HashEmbedder>> HashEmbedder::make(std::size_t dimension) {
  if (dimension == 0) {
    return fail(AppError::validation("the embedding dimension must be positive"));
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<HashEmbedder>(new HashEmbedder(dimension));
}

std::size_t feature_index(std::string_view token, std::size_t dimension) {
  auto hasher = hash::sip13();
  hash::write_text(hasher, token);
  return static_cast<std::size_t>(hasher.finish() % dimension);
}

std::vector<float> HashEmbedder::embed(std::string_view text) const {
  std::vector<float> vector(m_dimension, 0.0F);
  const std::string lowered = text::to_lower_unicode(text);

  // Start offsets of the characters of the current run, so that windows of three characters
  // are byte slices of the lowered text.
  std::vector<std::size_t> starts;
  auto add_token = [&](std::size_t end) {
    if (starts.empty())
      return;
    const std::string_view whole(lowered.data() + starts.front(), end - starts.front());
    vector[feature_index(whole, m_dimension)] += 1.0F;
    // The run "cats" gives the windows "cat" and "ats"; the run "cat" gives one window equal to
    // itself, so its index gets 1.5 in all.
    for (std::size_t i = 0; i + 3 <= starts.size(); ++i) {
      const std::size_t window_end = i + 3 < starts.size() ? starts[i + 3] : end;
      const std::string_view window(lowered.data() + starts[i], window_end - starts[i]);
      vector[feature_index(window, m_dimension)] += 0.5F;
    }
    starts.clear();
  };

  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_utf8(lowered, pos);
    if (text::is_alphanumeric(c)) {
      starts.push_back(start);
    } else {
      add_token(start);
    }
  }
  // A run that reaches the end of the text meets no separator, so it is closed here.
  add_token(lowered.size());

  float sum_of_squares = 0.0F;
  for (const float component : vector)
    sum_of_squares += component * component;
  // Without a run the sum is 0, and dividing by its root would give NaN.
  if (sum_of_squares > 0.0F) {
    const float root = std::sqrt(sum_of_squares);
    for (float& component : vector)
      component /= root;
  }
  return vector;
}

}  // namespace zept::memory
