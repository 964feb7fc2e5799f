// Signatures of updates: a minisign public key and signature (each as the Base64 of its file
// text, the form the release manifest and the build setting carry), checked with libsodium's
// Ed25519. Nothing downloaded is used before `verify_minisign` says so.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/error.hpp"

namespace vyx::framework {

Status verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64,
                       std::span<const unsigned char> data);

// Base64 of the program's one codec (core/base64.hpp).
using vyx::base64_decode;
using vyx::base64_encode;

}  // namespace vyx::framework
