// verify_ed25519_hex with arbitrary signature text under a fixed key and message, and
// with arbitrary key text: every refusal carries one of the verifier's messages, and
// nothing but the one true signature (RFC 8032, section 7.1, TEST 2) is accepted.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "updater/signature.hpp"

namespace {

constexpr std::string_view k_key =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view k_message = "\x72";
constexpr std::string_view k_signature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

bool lower_equal(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'F' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

bool known_message(const std::string& error) {
  for (std::string_view prefix :
       {"Invalid public key hex: ", "Invalid Ed25519 public key length (must be 32 bytes)",
        "Invalid Ed25519 verifying key point: ", "Invalid signature hex: ",
        "Invalid Ed25519 signature length (must be 64 bytes)",
        "Ed25519 cryptographic signature mismatch: "}) {
    if (error.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto verdict = pos::verify_ed25519_hex(k_key, k_message, text);
    FUZZ_CHECK(verdict.has_value() == lower_equal(text, k_signature));
    if (!verdict) FUZZ_CHECK(known_message(verdict.error()));
  } else {
    const auto verdict = pos::verify_ed25519_hex(text, k_message, k_signature);
    FUZZ_CHECK(!verdict.has_value() || lower_equal(text, k_key));
    if (!verdict) FUZZ_CHECK(known_message(verdict.error()));
  }
  return 0;
}
