// validate_barcode on arbitrary bytes: an accepted EAN has exactly its digits and a
// check digit that verifies (GS1 General Specifications, section 7.9); a refusal always
// names the untrimmed input.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "pos/barcode_sku_quick_scanner.hpp"

namespace {

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Weighted sum of all digits including the check digit is a multiple of ten: the
// rightmost digit has weight 1 and the weights alternate 1, 3 leftwards.
bool check_digit_verifies(std::string_view code) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const unsigned digit = static_cast<unsigned>(code[code.size() - 1 - i] - '0');
    sum += (i % 2 == 0) ? digit : 3 * digit;
  }
  return sum % 10 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto scan = pos::validate_barcode(input);
  if (!scan) {
    FUZZ_CHECK(scan.error() == "Invalid barcode checksum: " + std::string(input));
    return 0;
  }
  FUZZ_CHECK(scan->is_valid);
  FUZZ_CHECK(!scan->code.empty());
  FUZZ_CHECK(input.find(scan->code) != std::string_view::npos);
  switch (scan->symbology) {
    case pos::Symbology::Ean13:
      FUZZ_CHECK(scan->code.size() == 13 && all_digits(scan->code));
      FUZZ_CHECK(check_digit_verifies(scan->code));
      FUZZ_CHECK(scan->country_of_origin.has_value());
      break;
    case pos::Symbology::Ean8:
      FUZZ_CHECK(scan->code.size() == 8 && all_digits(scan->code));
      FUZZ_CHECK(check_digit_verifies(scan->code));
      FUZZ_CHECK(!scan->country_of_origin.has_value());
      break;
    case pos::Symbology::Other:
      FUZZ_CHECK(!((scan->code.size() == 13 || scan->code.size() == 8) && all_digits(scan->code)));
      FUZZ_CHECK(!scan->country_of_origin.has_value());
      break;
  }
  return 0;
}
