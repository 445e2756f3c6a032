#pragma once

// Minisign signatures of update packages, checked with libsodium. The configured key and the
// manifest's signature are each the Base64 text of a whole minisign file: the public-key file
// (a comment line, then "Ed" + 8-byte key id + 32-byte Ed25519 key in Base64) and the signature
// file (an untrusted comment, "Ed" or "ED" + key id + 64-byte signature, a trusted comment, and
// the global signature over the signature and the trusted comment).

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zept::updater::minisign {

inline constexpr std::string_view k_mismatch = "The signature verification failed";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature is over the package's BLAKE2b-512
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// "invalid public key: {reason}" when the text does not decode.
Result<PublicKey> decode_public_key(std::string_view base64_file);
// "invalid signature: {reason}" when the text does not decode.
Result<Signature> decode_signature(std::string_view base64_file);

// Checks the signature of the file's content with the key: the key ids must match and both the
// signature and the global signature must verify; anything else is "The signature verification
// failed". A prehashed signature streams the file; a plain one maps it whole.
Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file);

}  // namespace zept::updater::minisign
