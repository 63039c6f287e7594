#include "common/text_util.hpp"

#include <charconv>
#include <cstddef>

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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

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

DecimalNumber read_decimal(std::string_view digits) {
  DecimalNumber number;
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number.value);
  if (error != std::errc{}) {
    number.error = error;
  } else if (stop != end) {
    number.error = std::errc::invalid_argument;  // a character after the digits
  }
  return number;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace pos
