#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>

// Small text helpers shared by every module: white-space trimming, decimal digits and
// ASCII case-insensitive comparison.

namespace pos {

/// `text` without the characters of the Unicode White_Space property at both ends
/// (tabs, line breaks, blanks, NEL, no-break and the typographic spaces, U+3000). A
/// character is trimmed only as its whole UTF-8 encoding, so invalid UTF-8 is never
/// taken for white space and stays.
std::string_view trim_white_space(std::string_view text);

/// The result of read_decimal: `error` is empty when `value` holds the number.
struct DecimalNumber {
  std::uint64_t value = 0;
  std::errc error{};
};

/// Reads `digits`, one or more ASCII decimal digits and nothing else, as an unsigned
/// 64-bit number. Fails with std::errc::invalid_argument (empty, or any other character,
/// a sign included) or std::errc::result_out_of_range (above 2^64 - 1).
DecimalNumber read_decimal(std::string_view digits);

/// True when `a` and `b` have the same length and are equal when ASCII letter case is
/// ignored; other bytes compare exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace pos
