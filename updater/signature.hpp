#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

// The digest and signature checks of update payloads: SHA-256, and Ed25519 verification
// with strict hexadecimal input.

namespace pos {

/// The bytes written by `hex`: pairs of "0"-"9", "a"-"f", "A"-"F". Fails with the reason
/// when the length is odd or a character is not a hexadecimal digit.
Result<std::string> decode_hex(std::string_view hex);

/// Checks the pure Ed25519 signature `signature_hex` (64 bytes as hexadecimal) of
/// `message` under the public key `public_key_hex` (32 bytes as hexadecimal). The first
/// failing check decides the error: "Invalid public key hex: {reason}", "Invalid Ed25519
/// public key length (must be 32 bytes)", "Invalid Ed25519 verifying key point: {reason}"
/// (also for small-order and other weak keys), "Invalid signature hex: {reason}",
/// "Invalid Ed25519 signature length (must be 64 bytes)", "Ed25519 cryptographic
/// signature mismatch: {reason}" (non-canonical S, small-order R or a wrong signature).
Result<void> verify_ed25519_hex(std::string_view public_key_hex, std::string_view message,
                                std::string_view signature_hex);

/// The SHA-256 digest (FIPS 180-4) of `data` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view data);

/// Makes the crypto library ready for use; cheap after the first call. Safe from any thread.
void ensure_crypto_ready();

}  // namespace pos
