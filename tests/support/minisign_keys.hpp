#pragma once

// A minisign key pair made for one test with libsodium, and signatures made with it in the
// minisign file format, each file as the Base64 text that the updater is configured with.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zept::testing_support {

class MinisignKeys {
 public:
  enum class Algorithm { Plain, Prehashed };  // "Ed", "ED"

  MinisignKeys() {
    if (sodium_init() < 0)
      std::abort();
    crypto_sign_keypair(m_public.data(), m_secret.data());
    randombytes_buf(m_key_id.data(), m_key_id.size());
  }

  static std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

  // The Base64 text of the public-key file.
  std::string public_key() const {
    std::string line = "Ed" + bytes(m_key_id) + bytes(m_public);
    return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
  }

  // The Base64 text of a signature file over `content`. `shown_comment` replaces the trusted
  // comment after signing, as a forger would.
  std::string sign(std::string_view content, Algorithm algorithm = Algorithm::Prehashed,
                   std::string trusted_comment = "timestamp:1748768703\tfile:zept",
                   const char* shown_comment = nullptr) const {
    if (algorithm == Algorithm::Prehashed) {
      Digest digest{};
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                         nullptr, 0);
      return sign_digest(digest, std::move(trusted_comment), shown_comment);
    }
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                         m_secret.data());
    return signature_file("Ed", signature, std::move(trusted_comment), shown_comment);
  }

  // A prehashed signature of a package whose BLAKE2b-512 is `digest` (for packages too large to
  // hold in memory).
  using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;
  std::string sign_digest(const Digest& digest,
                          std::string trusted_comment = "timestamp:1748768703\tfile:zept",
                          const char* shown_comment = nullptr) const {
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), m_secret.data());
    return signature_file("ED", signature, std::move(trusted_comment), shown_comment);
  }

  // The same key pair under another key id, so that only the id tells them apart.
  void set_key_id(const MinisignKeys& other) { m_key_id = other.m_key_id; }

 private:
  std::string signature_file(const std::string& prefix,
                             const std::array<std::uint8_t, 64>& signature,
                             std::string trusted_comment, const char* shown_comment) const {
    std::string global_message = bytes(signature) + trusted_comment;
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), m_secret.data());
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       base64(prefix + bytes(m_key_id) + bytes(signature)) + "\ntrusted comment: " +
                       (shown_comment != nullptr ? std::string(shown_comment) : trusted_comment) +
                       "\n" + base64(bytes(global)) + "\n";
    return base64(file);
  }

  template <std::size_t N>
  static std::string bytes(const std::array<std::uint8_t, N>& data) {
    return std::string(reinterpret_cast<const char*>(data.data()), N);
  }

  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> m_public{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> m_secret{};
  std::array<std::uint8_t, 8> m_key_id{};
};

}  // namespace zept::testing_support
