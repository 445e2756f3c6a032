/*
 * Checks the reading of minisign public keys and signatures, and the verification of a file
 * against them. The first test signs small contents with generated key pairs and sends each
 * combination through outcome(), which joins the three library calls into one text. The second
 * reads a fixed key and looks at the key id it yields.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"

namespace zept::updater::minisign {
namespace {

using testing_support::MinisignKeys;

// Stops at the first step that fails: key, then signature, then file. A case with a bad key
// therefore shows the key's error whatever its signature is, and verify_file gets decoded values
// only.
std::string outcome(const std::string& pubkey, const std::string& signature,
                    const std::filesystem::path& file) {
  auto key = decode_public_key(pubkey);
  if (!key)
    return key.error().text();
  auto sig = decode_signature(signature);
  if (!sig)
    return sig.error().text();
  auto verified = verify_file(*key, *sig, file);
  return verified ? "ok" : verified.error().text();
}

TEST(Minisign, VerifiesOnlyWhatTheConfiguredKeySigned) {
  testing_support::TempDir dir;
  // The literal is split after \x7f because E is a hexadecimal digit and would be read as part of
  // the escape.
  const std::string content =
      "\x7f"
      "ELF package bytes \x00\x01\x02 and more";
  const auto file = dir.path() / "package";
  std::ofstream(file, std::ios::binary) << content;
  const auto empty = dir.path() / "empty";
  // Opening the stream creates the file; nothing is written, so it has zero bytes.
  std::ofstream(empty, std::ios::binary).flush();

  MinisignKeys keys, other;
  MinisignKeys same_id = other;  // another key pair that claims our key id
  // With equal ids the signature itself is all that can tell the two keys apart, so comparing ids
  // would not be enough to refuse this one.
  same_id.set_key_id(keys);
  std::string flipped = content;
  // One bit turns the p of "package" into q (0x70 to 0x71); the length stays the same.
  flipped[5] ^= 0x01;

  struct Case {
    const char* what;
    std::string pubkey;
    std::string signature;
    std::filesystem::path file;
    std::string expected;
  };
  const std::string mismatch(k_mismatch);
  // Failures of verification share one text, whether the key, the content or the trusted comment
  // is wrong. In the forged case key and package are right and the two comments differ by one
  // digit. Malformed input is told apart by its own messages: "RWQ=", for example, holds 2 bytes
  // where 42 are needed.
  const Case cases[] = {
      {"prehashed", keys.public_key(), keys.sign(content), file, "ok"},
      {"plain", keys.public_key(), keys.sign(content, MinisignKeys::Algorithm::Plain), file, "ok"},
      {"empty package", keys.public_key(), keys.sign(""), empty, "ok"},
      {"empty plain", keys.public_key(), keys.sign("", MinisignKeys::Algorithm::Plain), empty,
       "ok"},
      {"another key", keys.public_key(), other.sign(content), file, mismatch},
      {"another key under our id", keys.public_key(), same_id.sign(content), file, mismatch},
      {"changed after signing", keys.public_key(), keys.sign(flipped), file, mismatch},
      {"changed, plain", keys.public_key(), keys.sign(flipped, MinisignKeys::Algorithm::Plain),
       file, mismatch},
      {"forged trusted comment", keys.public_key(),
       keys.sign(content, MinisignKeys::Algorithm::Prehashed, "timestamp:1\tfile:zept",
                 "timestamp:2\tfile:zept"),
       file, mismatch},
      {"key not Base64", "@@@", keys.sign(content), file,
       "invalid public key: the key is not Base64 text"},
      {"key of one line", MinisignKeys::base64("untrusted comment: x\n"), keys.sign(content), file,
       "invalid public key: a key file has a comment line and a key line"},
      {"key line too short", MinisignKeys::base64("untrusted comment: x\nRWQ=\n"),
       keys.sign(content), file, "invalid public key: the key line must hold 42 bytes"},
      {"signature not Base64", keys.public_key(), "not base64!", file,
       "invalid signature: the signature is not Base64 text"},
      {"signature of two lines", keys.public_key(),
       MinisignKeys::base64("untrusted comment: a\nb\n"), file,
       "invalid signature: a signature file has four lines"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.pubkey, c.signature, c.file), c.expected) << c.what;
  }
}

TEST(Minisign, ReadsTheConfiguredKeyFormOfTheBuild) {
  // The form of the key that the build carries: a comment line and a key line, in Base64.
  const char* pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDQ4MzI4MUY4MEEwRkYxMgpSV1FTLzZDQUh5aURS"
      "QTZtK3A2OXhCN1E3QmlvYmRzZ3lLQWp0TjZ5bjNUbEpSU1ZnT29VL1RYbQo=";
  auto key = decode_public_key(pubkey);
  ASSERT_TRUE(key) << key.error().text();
  // The comment names the key id as hexadecimal of its bytes in reverse order.
  EXPECT_EQ(key->key_id[0], 0x12);
  EXPECT_EQ(key->key_id[7], 0x44);
}

}  // namespace
}  // namespace zept::updater::minisign
