// Feeds a fuzz target (a libFuzzer entry point) without libFuzzer: the seed inputs, then
// mutated and random inputs from a fixed seed, so that a run is repeatable. The number of
// inputs is fixed, never a time budget, so that a slow machine runs the same inputs.
//
//   fuzz_driver <inputs> <max input bytes> [long input scalars]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "markdown_seeds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int run(const std::string& input) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string input, std::mt19937& random, std::size_t max_bytes) {
  using zept::fuzz::k_markers;
  using zept::fuzz::k_seeds;
  const int steps = 1 + static_cast<int>(random() % 8);
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
    switch (random() % 6) {
      case 0:  // a marker
        input.insert(at, k_markers[random() % std::size(k_markers)]);
        break;
      case 1:  // a random byte
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(random()));
        break;
      case 2:  // drop a piece
        if (!input.empty())
          input.erase(at == input.size() ? at - 1 : at, 1 + random() % 8);
        break;
      case 3:  // another seed spliced in
        input.insert(at, k_seeds[random() % std::size(k_seeds)]);
        break;
      case 4:  // a piece repeated
        if (!input.empty() && at < input.size()) {
          const auto piece = input.substr(at, 1 + random() % 16);
          for (int r = static_cast<int>(random() % 16); r > 0; --r)
            input.insert(at, piece);
        }
        break;
      default:  // flip a byte
        if (!input.empty() && at < input.size())
          input[at] = static_cast<char>(input[at] ^ (1 << (random() % 8)));
        break;
    }
  }
  if (input.size() > max_bytes)
    input.resize(max_bytes);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <inputs> <max input bytes> [long input scalars]\n", argv[0]);
    return 2;
  }
  const long inputs = std::atol(argv[1]);
  const std::size_t max_bytes = static_cast<std::size_t>(std::atol(argv[2]));
  const std::size_t long_scalars = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 0;
  std::mt19937 random(20261215);
  long ran = 0;
  for (const auto seed : zept::fuzz::k_seeds) {
    run(std::string(seed));
    ++ran;
  }
  if (long_scalars > 0) {
    // One line of three-byte characters, one of markers, and one unclosed fence.
    std::string line;
    for (std::size_t i = 0; i < long_scalars; ++i)
      line += "\u0E01";
    run(line);
    std::string markers;
    while (markers.size() < long_scalars)
      markers += "**[`|";
    run(markers);
    run("```\n" + std::string(long_scalars, 'x'));
    ran += 3;
  }
  for (long i = 0; i < inputs; ++i) {
    std::string input;
    if (random() % 4 == 0) {
      input.resize(random() % (max_bytes + 1));
      for (auto& c : input)
        c = static_cast<char>(random());
    } else {
      input = mutate(std::string(zept::fuzz::k_seeds[random() % std::size(zept::fuzz::k_seeds)]),
                     random, max_bytes);
    }
    run(input);
    ++ran;
  }
  std::printf("%ld inputs, no failure\n", ran);
  return 0;
}
