#include "pos/barcode_sku_quick_scanner.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

namespace pos {
namespace {

struct ValidCase {
  std::string input;
  std::string code;
  Symbology symbology;
  std::optional<std::string_view> country;
};

// Check digits as defined by the GS1 General Specifications (EAN-13 and EAN-8).
TEST(ValidateBarcodeTest, AcceptsCodesAndDerivesCountry) {
  const std::string india = "India (GS1 India)";
  const std::string usa = "USA / North America";
  const std::string world = "International";
  const ValidCase cases[] = {
      {"8901030383458", "8901030383458", Symbology::Ean13, india},
      {"0123456789012", "0123456789012", Symbology::Ean13, usa},
      {"0012345678905", "0012345678905", Symbology::Ean13, usa},
      {"4006381333931", "4006381333931", Symbology::Ean13, world},
      {"8910000000004", "8910000000004", Symbology::Ean13, world},  // 891: not India
      {"0000000000000", "0000000000000", Symbology::Ean13, usa},    // sum 0: check digit 0
      {"96385074", "96385074", Symbology::Ean8, std::nullopt},
      {"\t96385074\n", "96385074", Symbology::Ean8, std::nullopt},
      // White space of every encoding length is trimmed from both ends.
      {" 8901030383458\t", "8901030383458", Symbology::Ean13, india},
      {"8901030383458\u00A0", "8901030383458", Symbology::Ean13, india},
      {"\u30008901030383458\u3000", "8901030383458", Symbology::Ean13, india},
      {"\r\n\v\f\u0085\u1680\u2000\u200A8901030383458\u2028\u2029\u202F\u205F", "8901030383458",
       Symbology::Ean13, india},
      // Anything else non-empty is accepted without a check.
      {"890103038345X", "890103038345X", Symbology::Other, std::nullopt},
      {"036000291452", "036000291452", Symbology::Other, std::nullopt},  // UPC-A, 12 digits
      {"ABC-123", "ABC-123", Symbology::Other, std::nullopt},
      {" 8901030 383458 ", "8901030 383458", Symbology::Other, std::nullopt},
      // Full-width digits are three bytes each, so 13 of them are not an EAN-13.
      {"８９０１０３０３８３４５８", "８９０１０３０３８３４５８", Symbology::Other, std::nullopt},
      // Neither U+200B nor U+FEFF is white space; both stay in the code.
      {"8901030383458\u200B", "8901030383458\u200B", Symbology::Other, std::nullopt},
      {"\uFEFF8901030383458", "\uFEFF8901030383458", Symbology::Other, std::nullopt},
      // Bytes that are not a complete UTF-8 white-space character are never trimmed.
      {"\xA0"
       "8901030383458",
       "\xA0"
       "8901030383458",
       Symbology::Other, std::nullopt},
      {"8901030383458\xC2", "8901030383458\xC2", Symbology::Other, std::nullopt},
      {"\xC0\xA0"
       "96385074",
       "\xC0\xA0"
       "96385074",
       Symbology::Other, std::nullopt},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto scan = validate_barcode(c.input);
    ASSERT_TRUE(scan.has_value()) << scan.error();
    EXPECT_EQ(scan->code, c.code);
    EXPECT_EQ(scan->symbology, c.symbology);
    EXPECT_TRUE(scan->is_valid);
    EXPECT_EQ(scan->country_of_origin, c.country);
  }
}

TEST(ValidateBarcodeTest, RejectsWrongCheckDigitsAndEmptyTextWithUntrimmedInput) {
  const std::string inputs[] = {
      "8901234567897",    // demonstration catalog entry; its check digit would be 0
      "8902030405068",    // likewise; would be 5
      "8901030383459",    // last digit off by one
      "12345678",         // EAN-8; would be 0
      " 8901234567897 ",  // the message keeps the surrounding spaces
      "",                 // nothing at all
      "   ",              // only white space
      "\u00A0\t\u3000",   // only white space, multi-byte
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const auto scan = validate_barcode(input);
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error(), "Invalid barcode checksum: " + input);
  }
}

// Weights 1 and 3 are both prime to 10, so changing any one digit of a valid code (GS1
// check digits) breaks it, and any non-digit byte in its place makes the code `Other`.
TEST(ValidateBarcodeTest, EveryPositionCounts) {
  const std::string valid_codes[] = {"5901234123457", "9780306406157", "9999999999994",
                                     "8901030383458", "40170725",      "55123457",
                                     "99999995"};
  for (const std::string& code : valid_codes) {
    ASSERT_TRUE(validate_barcode(code).has_value()) << code;
    for (std::size_t i = 0; i < code.size(); ++i) {
      for (const char replacement : std::string("0123456789/:A \x80")) {
        if (replacement == code[i]) continue;
        std::string changed = code;
        changed[i] = replacement;
        SCOPED_TRACE(changed);
        const auto scan = validate_barcode(changed);
        if (replacement >= '0' && replacement <= '9') {
          ASSERT_FALSE(scan.has_value());
          EXPECT_EQ(scan.error(), "Invalid barcode checksum: " + changed);
        } else {  // a space at either end is trimmed, leaving 12 or 7 digits
          ASSERT_TRUE(scan.has_value());
          EXPECT_EQ(scan->symbology, Symbology::Other);
        }
      }
    }
  }
}

}  // namespace
}  // namespace pos
