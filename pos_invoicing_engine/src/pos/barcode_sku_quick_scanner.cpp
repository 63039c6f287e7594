#include "pos/barcode_sku_quick_scanner.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace pos {
namespace {

// Unicode White_Space characters, by the length of their UTF-8 encoding:
//   1 byte:  U+0009..U+000D, U+0020
//   2 bytes: U+0085 (C2 85), U+00A0 (C2 A0)
//   3 bytes: U+1680 (E1 9A 80), U+2000..U+200A (E2 80 80..8A), U+2028 (E2 80 A8),
//            U+2029 (E2 80 A9), U+202F (E2 80 AF), U+205F (E2 81 9F), U+3000 (E3 80 80)
// An encoding is matched only as a whole, so a stray or overlong byte sequence is
// never taken for white space and stays in the trimmed text.

constexpr bool is_space1(unsigned char b0) { return b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D); }

constexpr bool is_space2(unsigned char b0, unsigned char b1) {
  return b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0);
}

constexpr bool is_space3(unsigned char b0, unsigned char b1, unsigned char b2) {
  switch (b0) {
    case 0xE1:
      return b1 == 0x9A && b2 == 0x80;
    case 0xE2:
      if (b1 == 0x80) return b2 <= 0x8A ? b2 >= 0x80 : (b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF);
      return b1 == 0x81 && b2 == 0x9F;
    case 0xE3:
      return b1 == 0x80 && b2 == 0x80;
    default:
      return false;
  }
}

unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// Byte length of the white-space character that opens `text`, or 0.
std::size_t leading_space(std::string_view text) {
  const std::size_t n = text.size();
  const unsigned char b0 = byte_at(text, 0);
  if (b0 < 0x80) return is_space1(b0) ? 1 : 0;
  if (n >= 2 && is_space2(b0, byte_at(text, 1))) return 2;
  if (n >= 3 && is_space3(b0, byte_at(text, 1), byte_at(text, 2))) return 3;
  return 0;
}

// Byte length of the white-space character that closes `text`, or 0. A whole encoding
// at the end is always a complete character: its first byte is a lead byte, which can
// never be the tail of a longer character.
std::size_t trailing_space(std::string_view text) {
  const std::size_t n = text.size();
  const unsigned char last = byte_at(text, n - 1);
  if (last < 0x80) return is_space1(last) ? 1 : 0;
  if (n >= 2 && is_space2(byte_at(text, n - 2), last)) return 2;
  if (n >= 3 && is_space3(byte_at(text, n - 3), byte_at(text, n - 2), last)) return 3;
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = leading_space(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = trailing_space(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

// Fills `digits` with the values of the characters of `text` and tells whether every
// one is an ASCII digit.
template <std::size_t N>
bool read_digits(std::string_view text, unsigned (&digits)[N]) {
  bool all_digits = true;
  for (std::size_t i = 0; i < N; ++i) {
    digits[i] = static_cast<unsigned>(byte_at(text, i)) - unsigned{'0'};
    all_digits &= digits[i] <= 9;
  }
  return all_digits;
}

// The check digit that makes the weighted sum a multiple of ten.
constexpr unsigned check_digit_for(unsigned sum) { return (10 - sum % 10) % 10; }

Failure checksum_failure(std::string_view input) {
  std::string message = "Invalid barcode checksum: ";
  message.append(input);
  return fail(std::move(message));
}

std::string country_for(std::string_view code) {
  if (code.starts_with("890")) return "India (GS1 India)";
  if (code.starts_with("00") || code.starts_with("01")) return "USA / North America";
  return "International";
}

}  // namespace

Result<BarcodeScan> validate_barcode(std::string_view input) {
  const std::string_view code = trim_white_space(input);

  if (code.size() == 13) {
    unsigned d[13];
    if (read_digits(code, d)) {
      // GS1 EAN-13: weight 1 at even positions and 3 at odd ones, counted from the left.
      const unsigned sum =
          d[0] + d[2] + d[4] + d[6] + d[8] + d[10] + 3 * (d[1] + d[3] + d[5] + d[7] + d[9] + d[11]);
      if (check_digit_for(sum) != d[12]) return checksum_failure(input);
      return BarcodeScan{std::string(code), Symbology::Ean13, true, country_for(code)};
    }
  } else if (code.size() == 8) {
    unsigned d[8];
    if (read_digits(code, d)) {
      // GS1 EAN-8: weight 3 at even positions and 1 at odd ones, counted from the left.
      const unsigned sum = 3 * (d[0] + d[2] + d[4] + d[6]) + d[1] + d[3] + d[5];
      if (check_digit_for(sum) != d[7]) return checksum_failure(input);
      return BarcodeScan{std::string(code), Symbology::Ean8, true, std::nullopt};
    }
  } else if (code.empty()) {
    return checksum_failure(input);
  }
  // Internal labels, UPC-A, GTIN-14 and texts with letters are accepted unchecked.
  return BarcodeScan{std::string(code), Symbology::Other, true, std::nullopt};
}

}  // namespace pos
