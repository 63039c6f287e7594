#include "common/text_util.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pos {
namespace {

TEST(TrimWhiteSpaceTest, TrimsWholeEncodingsOnly) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},                      // NBSP, NEL
      {"\xE3\x80\x80x\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+3000, U+202F, U+205F
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // U+200B is not white space
      {"\xA0x\xC2", "\xA0x\xC2"},                      // stray bytes stay
      {"x\xE2\x80", "x\xE2\x80"},                      // a cut encoding stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_white_space(c.input), c.trimmed);
  }
}

TEST(ReadDecimalTest, DigitsOnlyWithinSixtyFourBits) {
  struct Case {
    const char* text;
    std::uint64_t value;
    std::errc error;
  };
  const Case cases[] = {
      {"0", 0, std::errc{}},
      {"007", 7, std::errc{}},
      {"18446744073709551615", UINT64_MAX, std::errc{}},
      {"18446744073709551616", 0, std::errc::result_out_of_range},
      {"", 0, std::errc::invalid_argument},
      {"+1", 0, std::errc::invalid_argument},
      {"-1", 0, std::errc::invalid_argument},
      {"1x", 0, std::errc::invalid_argument},
      {" 1", 0, std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DecimalNumber number = read_decimal(c.text);
    EXPECT_EQ(number.error, c.error);
    if (c.error == std::errc{}) {
      EXPECT_EQ(number.value, c.value);
    }
  }
}

TEST(EqualIgnoringAsciiCaseTest, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(equal_ignoring_ascii_case("AbC09", "aBc09"));
  EXPECT_FALSE(equal_ignoring_ascii_case("abc", "abcd"));
  EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));  // 0x5B and 0x7B differ by 0x20 too
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä
}

}  // namespace
}  // namespace pos
