#include "updater/signature.hpp"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace pos {
namespace {

constexpr std::size_t k_public_key_bytes = 32;
constexpr std::size_t k_signature_bytes = 64;

// The order of the prime-order group, L = 2^252 + 27742317777372353535851937790883648493,
// as 32 little-endian bytes.
constexpr std::array<unsigned char, 32> k_group_order = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when the little-endian scalar `s` is below the group order.
bool is_canonical_scalar(const unsigned char* s) {
  for (std::size_t i = k_group_order.size(); i-- > 0;) {
    if (s[i] < k_group_order[i]) return true;
    if (s[i] > k_group_order[i]) return false;
  }
  return false;  // equal to the order
}

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

void ensure_crypto_ready() {
  // sodium_init is itself safe to call from several threads; the static makes every
  // later call a single load.
  static const int ready = sodium_init();
  (void)ready;
}

Result<std::string> decode_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return fail("odd number of hexadecimal digits (" + std::to_string(hex.size()) + ")");
  }
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) {
      const std::size_t at = high < 0 ? i : i + 1;
      return fail("invalid character at position " + std::to_string(at));
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

Result<void> verify_ed25519_hex(std::string_view public_key_hex, std::string_view message,
                                std::string_view signature_hex) {
  ensure_crypto_ready();

  auto key = decode_hex(public_key_hex);
  if (!key) return fail("Invalid public key hex: " + key.error());
  if (key->size() != k_public_key_bytes) {
    return fail("Invalid Ed25519 public key length (must be 32 bytes)");
  }
  // Accepts only a canonical encoding of a point of the prime-order subgroup; this turns
  // away bytes that are no point at all as well as the small-order and mixed-order keys
  // for which a forged signature could verify.
  if (crypto_core_ed25519_is_valid_point(bytes_of(*key)) != 1) {
    return fail(
        "Invalid Ed25519 verifying key point: not the canonical encoding of a point of the "
        "prime-order subgroup");
  }

  auto signature = decode_hex(signature_hex);
  if (!signature) return fail("Invalid signature hex: " + signature.error());
  if (signature->size() != k_signature_bytes) {
    return fail("Invalid Ed25519 signature length (must be 64 bytes)");
  }

  const unsigned char* r = bytes_of(*signature);
  const unsigned char* s = r + 32;
  if (!is_canonical_scalar(s)) {
    return fail("Ed25519 cryptographic signature mismatch: S is not below the group order");
  }
  // With the key in the prime-order subgroup, [S]B - [k]A always lies in that subgroup,
  // so an R outside it (small order included) can never match; it is named separately.
  if (crypto_core_ed25519_is_valid_point(r) != 1) {
    return fail(
        "Ed25519 cryptographic signature mismatch: R is not a point of the prime-order "
        "subgroup");
  }
  if (crypto_sign_verify_detached(r, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), bytes_of(*key)) != 0) {
    return fail("Ed25519 cryptographic signature mismatch: signature does not verify");
  }
  return {};
}

std::string sha256_hex(std::string_view data) {
  ensure_crypto_ready();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string hex(2 * sizeof digest, '\0');
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    hex[2 * i] = k_digits[digest[i] >> 4];
    hex[2 * i + 1] = k_digits[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace pos
