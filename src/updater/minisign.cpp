/*
 * Decodes minisign keys and signatures and checks a file on disk against them with libsodium. Both
 * arrive as Base64 of a whole minisign file, whose key and signature lines are Base64 again, so
 * decoding runs twice with a split into lines in between. `verify_file` takes the decoded
 * structures, compares key ids, checks the file's signature directly or over a digest, and last
 * checks the signature that covers the trusted comment. Success needs all three.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "base/text.hpp"

namespace zept::updater::minisign {

namespace {

// The lines of a minisign file, with carriage returns before line feeds dropped and the empty
// line after the last line feed left out.
std::vector<std::string_view> lines_of(std::string_view file) {
  // The views point into `file`, so the decoded text must outlive them.
  std::vector<std::string_view> lines;
  for (auto line : text::split(file, '\n')) {
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
  }
  // Only one empty line is dropped: "a\r\nb\n" gives "a" and "b", but a second line feed at the
  // end leaves an extra line, and the callers' line counts then reject the file.
  if (!lines.empty() && lines.back().empty())
    lines.pop_back();
  return lines;
}

// Undoes the outer Base64 layer only. White space around it is trimmed first, so a final line feed
// does no harm.
std::optional<std::string> decode_file(std::string_view base64_file) {
  return base64::decode(text::trim(base64_file));
}

AppError key_error(std::string_view reason) {
  return AppError::plain("invalid public key: " + std::string(reason));
}
AppError signature_error(std::string_view reason) {
  return AppError::plain("invalid signature: " + std::string(reason));
}

constexpr std::string_view k_untrusted_prefix = "untrusted comment:";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

// One text serves for a foreign key id, a bad file signature and a bad global signature; the
// caller can't tell them apart.
AppError mismatch() {
  return AppError::plain(std::string(k_mismatch));
}

// A file descriptor that closes itself.
struct Fd {
  // A negative value means nothing is open. A copy would close the same descriptor again, so keep
  // a single owner.
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Reads `errno`, so it has to be called right after the failed system call, before another one can
// change it.
AppError read_failure(const std::filesystem::path& file) {
  return AppError::plain("cannot read the downloaded package " + file.string() + ": " +
                         std::strerror(errno));
}

// Checks a signature made over the file's bytes themselves. The verify call wants the whole
// message in one piece, and mapping provides that without copying the file into a buffer.
Result<void> check_plain(const PublicKey& key, const Signature& sig, int fd,
                         const std::filesystem::path& file) {
  struct stat info {};
  if (fstat(fd, &info) != 0)
    return fail(read_failure(file));
  const auto size = static_cast<std::size_t>(info.st_size);
  // `mmap` refuses a length of zero, so an empty file is verified as an empty message, with a
  // valid pointer that is never read through.
  if (size == 0) {
    const unsigned char nothing = 0;
    return crypto_sign_verify_detached(sig.signature.data(), &nothing, 0, key.key.data()) == 0
               ? Result<void>()
               : fail(mismatch());
  }
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED)
    return fail(read_failure(file));
  const int rc = crypto_sign_verify_detached(
      sig.signature.data(), static_cast<const unsigned char*>(mapped), size, key.key.data());
  // The result is already in `rc`, so the mapping is released on both outcomes.
  munmap(mapped, size);
  return rc == 0 ? Result<void>() : fail(mismatch());
}

// Checks a signature made over the file's hash, which lets the file be read in pieces of 1 MiB
// however large it is.
Result<void> check_prehashed(const PublicKey& key, const Signature& sig, int fd,
                             const std::filesystem::path& file) {
  crypto_generichash_state state;
  // Unkeyed, with the longest digest of 64 bytes. The length is part of the hash's setup, so the
  // final call has to ask for the same one.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal has taken no data and is simply repeated; only a return of 0
    // means the end of the file.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return fail(read_failure(file));
    if (n == 0)
      break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data()) ==
                 0
             ? Result<void>()
             : fail(mismatch());
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_file) {
  auto file = decode_file(base64_file);
  if (!file)
    return fail(key_error("the key is not Base64 text"));
  auto lines = lines_of(*file);
  if (lines.size() != 2)
    return fail(key_error("a key file has a comment line and a key line"));
  if (!lines[0].starts_with(k_untrusted_prefix)) {
    return fail(key_error("the first line is not an untrusted comment"));
  }
  auto bytes = base64::decode(lines[1]);
  if (!bytes)
    return fail(key_error("the key line is not Base64 text"));
  // Two bytes of algorithm, eight of key id and 32 of key make 42. The exact size is checked
  // before the copies below, which read at fixed offsets.
  if (bytes->size() != 42)
    return fail(key_error("the key line must hold 42 bytes"));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail(key_error("the key is not an Ed25519 key"));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

Result<Signature> decode_signature(std::string_view base64_file) {
  auto file = decode_file(base64_file);
  if (!file)
    return fail(signature_error("the signature is not Base64 text"));
  auto lines = lines_of(*file);
  if (lines.size() != 4)
    return fail(signature_error("a signature file has four lines"));
  if (!lines[0].starts_with(k_untrusted_prefix)) {
    return fail(signature_error("the first line is not an untrusted comment"));
  }
  auto bytes = base64::decode(lines[1]);
  // Two bytes of algorithm, eight of key id and 64 of signature make 74, so the signature starts
  // at offset 10, as the key does in a key line.
  if (!bytes || bytes->size() != 74) {
    return fail(signature_error("the signature line must hold 74 bytes in Base64"));
  }
  Signature sig;
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return fail(signature_error("unknown signature algorithm"));
  }
  // "Ed" marks a signature over the file itself and "ED" one over its hash; `verify_file` picks
  // its check by this flag.
  sig.prehashed = (*bytes)[1] == 'D';
  std::memcpy(sig.key_id.data(), bytes->data() + 2, sig.key_id.size());
  std::memcpy(sig.signature.data(), bytes->data() + 10, sig.signature.size());
  if (!lines[2].starts_with(k_trusted_prefix)) {
    return fail(signature_error("the third line is not a trusted comment"));
  }
  // The text after the prefix is kept byte for byte, since the global signature covers exactly
  // these bytes; trimming it would make the check fail.
  sig.trusted_comment = std::string(lines[2].substr(k_trusted_prefix.size()));
  auto global = base64::decode(lines[3]);
  if (!global || global->size() != 64) {
    return fail(signature_error("the global signature must hold 64 bytes in Base64"));
  }
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

// Returns at the first check that fails. The decoders only take the structures apart, so a decoded
// signature proves nothing until this has succeeded.
Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file) {
  // libsodium returns 1 when it is already initialised, so only a negative value is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0)
    return fail(AppError::plain("libsodium cannot be initialised"));
  // A signature by another key is turned away before the file is opened. The id only names a key;
  // the proof comes from the signatures below.
  if (sodium_memcmp(key.key_id.data(), signature.key_id.data(), key.key_id.size()) != 0) {
    return fail(mismatch());
  }
  Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0)
    return fail(read_failure(file));
  ZEPT_TRY(signature.prehashed ? check_prehashed(key, signature, fd.fd, file)
                               : check_plain(key, signature, fd.fd, file));
  // The trusted comment is only trusted once the global signature over it verifies.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  // The signed message is the 64 signature bytes followed by the comment, in this order. This ties
  // the comment to one file signature, so it can't be moved to another.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail(mismatch());
  }
  return {};
}

}  // namespace zept::updater::minisign
