#include "pos/barcode_sku_quick_scanner.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/text_util.hpp"

namespace pos {
namespace {

// The digit checks work on eight characters at a time in one 64-bit word, one character
// per byte with the leftmost in the lowest byte (x86-64 is little-endian).
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t k_each_byte = 0x0101010101010101;
constexpr std::uint64_t k_even_bytes = 0x00FF00FF00FF00FF;  // bytes 0, 2, 4, 6

std::uint64_t load8(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether all eight bytes are ASCII digits: the high nibble is 3 and adding 6 does not
// carry out of the low nibble. (A byte that carries into its neighbour already fails.)
constexpr bool all_ascii_digits(std::uint64_t word) {
  constexpr std::uint64_t high_nibbles = 0xF0 * k_each_byte;
  constexpr std::uint64_t threes = 0x30 * k_each_byte;
  return (word & high_nibbles) == threes && ((word + 6 * k_each_byte) & high_nibbles) == threes;
}

// The sum of the four 16-bit lanes of `lanes`.
constexpr unsigned sum_of_lanes(std::uint64_t lanes) {
  return static_cast<unsigned>((lanes * 0x0001000100010001) >> 48);
}

// The check digit that makes a weighted sum a multiple of ten.
constexpr unsigned check_digit_for(unsigned sum) { return (10 - sum % 10) % 10; }

struct DigitCheck {
  bool all_digits = false;
  bool check_digit_matches = false;
};

// GS1 EAN-13 of the 13 characters of `code`: weight 1 at even positions and 3 at odd ones
// (counted from 0 at the left) over d0..d11; d12 is the check digit.
DigitCheck check_ean13(std::string_view code) {
  const std::uint64_t low = load8(code.data());       // d0..d7
  const std::uint64_t high = load8(code.data() + 5);  // d5..d12
  if (!all_ascii_digits(low) || !all_ascii_digits(high)) return {};
  const std::uint64_t d0_7 = low - 0x30 * k_each_byte;
  const std::uint64_t d5_12 = high - 0x30 * k_each_byte;
  const std::uint64_t d8_11 = (d5_12 >> 24) & 0xFFFFFFFF;
  const std::uint64_t even = (d0_7 & k_even_bytes) + (d8_11 & k_even_bytes);
  const std::uint64_t odd = ((d0_7 >> 8) & k_even_bytes) + ((d8_11 >> 8) & k_even_bytes);
  const unsigned sum = sum_of_lanes(even + 3 * odd);
  return {true, check_digit_for(sum) == static_cast<unsigned>(d5_12 >> 56)};
}

// GS1 EAN-8 of the 8 characters of `code`: weight 3 at even positions and 1 at odd ones
// over d0..d6; d7 is the check digit.
DigitCheck check_ean8(std::string_view code) {
  const std::uint64_t word = load8(code.data());
  if (!all_ascii_digits(word)) return {};
  const std::uint64_t d0_7 = word - 0x30 * k_each_byte;
  const std::uint64_t even = d0_7 & k_even_bytes;
  const std::uint64_t odd = (d0_7 >> 8) & 0x000000FF00FF00FF;  // d1, d3, d5
  const unsigned sum = sum_of_lanes(3 * even + odd);
  return {true, check_digit_for(sum) == static_cast<unsigned>(d0_7 >> 56)};
}

Failure checksum_failure(std::string_view input) {
  std::string message = "Invalid barcode checksum: ";
  message.append(input);
  return fail(std::move(message));
}

// The accepted scan of `code`. It is built inside the result, so each text is written
// once in its final place instead of being built and then moved; the texts of fixed
// length are copied inline.
template <Symbology symbology>
Result<BarcodeScan> accepted(std::string_view code) {
  Result<BarcodeScan> result{BarcodeScan{}};
  BarcodeScan& scan = *result;
  scan.symbology = symbology;
  scan.is_valid = true;
  if constexpr (symbology == Symbology::Ean13) {
    scan.code.assign(code.data(), 13);
    // The country of origin comes from the GS1 prefix.
    if (code.starts_with("890")) {
      scan.country_of_origin.emplace("India (GS1 India)");
    } else if (code.starts_with("00") || code.starts_with("01")) {
      scan.country_of_origin.emplace("USA / North America");
    } else {
      scan.country_of_origin.emplace("International");
    }
  } else if constexpr (symbology == Symbology::Ean8) {
    scan.code.assign(code.data(), 8);
  } else {
    scan.code.assign(code);
  }
  return result;
}

}  // namespace

Result<BarcodeScan> validate_barcode(std::string_view input) {
  const std::string_view code = trim_white_space(input);

  if (code.size() == 13) {
    const DigitCheck check = check_ean13(code);
    if (check.all_digits) {
      if (!check.check_digit_matches) return checksum_failure(input);
      return accepted<Symbology::Ean13>(code);
    }
  } else if (code.size() == 8) {
    const DigitCheck check = check_ean8(code);
    if (check.all_digits) {
      if (!check.check_digit_matches) return checksum_failure(input);
      return accepted<Symbology::Ean8>(code);
    }
  } else if (code.empty()) {
    return checksum_failure(input);
  }
  // Internal labels, UPC-A, GTIN-14 and texts with letters are accepted unchecked.
  return accepted<Symbology::Other>(code);
}

}  // namespace pos
