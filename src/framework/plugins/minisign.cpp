/*
 * Decides whether a block of data was signed by the holder of a given minisign key.
 * verify_minisign unpacks the key and the signature text, checks their layout and key ids, then
 * verifies two signatures: one over the data and one over the trusted comment. Success is returned
 * only after both pass.
 */
#include "framework/plugins/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace vyx::framework {

namespace {

// Drops carriage returns and blank lines, so the fixed line positions used below hold for either
// line ending: "a\r\n\nb" gives "a" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

Status verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                       std::span<const unsigned char> data) {
  // A negative value is the only failure; libsodium returns 1 when it was already initialised, so
  // repeated calls are fine.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  VYX_TRY(std::string key_text, base64_decode(pubkey_b64));
  auto key_lines = lines_of(key_text);
  if (key_lines.empty()) return fail("invalid update public key");
  // Taking the last line accepts a key with or without its comment line.
  VYX_TRY(std::string key, base64_decode(key_lines.back()));
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key. The length
  // check comes before the fixed offsets below are read.
  if (key.size() != 42 || key.compare(0, 2, "Ed") != 0) return fail("invalid update public key");

  VYX_TRY(std::string sig_text, base64_decode(signature_b64));
  auto sig_lines = lines_of(sig_text);
  // untrusted comment, signature, trusted comment, global signature
  if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !sig_lines[2].starts_with("trusted comment: "))
    return fail("invalid update signature");
  VYX_TRY(std::string sig, base64_decode(sig_lines[1]));
  VYX_TRY(std::string global, base64_decode(sig_lines[3]));
  if (sig.size() != 74 || global.size() != 64) return fail("invalid update signature");
  // Compares the key ids, so a signature from a different key gets its own message.
  if (std::memcmp(sig.data() + 2, key.data() + 2, 8) != 0)
    return fail("the update was signed with another key");

  const auto* pk = reinterpret_cast<const unsigned char*>(key.data() + 10);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig.data() + 10);
  bool ok_sig;
  // Only the case of the second letter separates the two forms: "ED" signs a 64-byte digest, "Ed"
  // the data itself.
  if (sig.compare(0, 2, "ED") == 0) {  // pre-hashed: BLAKE2b-512 of the data
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    ok_sig = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, pk) == 0;
  } else if (sig.compare(0, 2, "Ed") == 0) {
    ok_sig = crypto_sign_verify_detached(sig_bytes, data.data(), data.size(), pk) == 0;
  } else {
    return fail("unsupported update signature algorithm");
  }
  if (!ok_sig) return fail("the update's signature does not match its content");

  std::string trusted = sig_lines[2].substr(std::strlen("trusted comment: "));
  // The second signature covers the 64 signature bytes followed by the comment text without its
  // prefix, which ties the comment to this very signature.
  std::string signed_text = std::string(sig.data() + 10, 64) + trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), pk) != 0)
    return fail("the update's trusted comment does not match its signature");
  return ok();
}

}  // namespace vyx::framework
