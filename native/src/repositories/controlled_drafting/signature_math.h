#pragma once
// The signature layer under the trusted-signature verifier: Ed25519 and ECDSA P-256 over a
// message, with the key and signature encodings checked here and every piece of signature
// mathematics left to OpenSSL. Each function answers the verifier's own failure text.
#include <string_view>

#include "result.h"

namespace pelmiran::controlled_drafting {

// RFC 8032 Ed25519. `key` must be 32 bytes ("Ed25519 key length invalid") that decode to a
// curve point of more than small order ("Ed25519 key invalid"); `signature` 64 bytes
// ("Ed25519 signature invalid"); then "Ed25519 signature verification failed" unless
// [S]B - [k]A encodes to R exactly, with S below the group order.
Status ed25519_verify_message(std::string_view key, std::string_view signature,
                              std::string_view message);

// True when the 32 bytes decode as RFC 8032 section 5.1.3 says and the point's order does not
// divide 8.
bool ed25519_public_key_is_valid(std::string_view key);

// ECDSA over P-256 with SHA-256. `x` and `y` are the 32-byte affine coordinates ("P-256 key
// length invalid"; "P-256 key invalid" off the curve). The signature is 64 bytes r then s
// (each 1..n-1) or else strict DER that re-encodes to the same bytes ("P-256 signature
// invalid"); then "P-256 signature verification failed".
Status p256_verify_message(std::string_view x, std::string_view y, std::string_view signature,
                           std::string_view message);

}  // namespace pelmiran::controlled_drafting
