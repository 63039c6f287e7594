#include "common/text_format.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pos {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

TEST(TextFormatTest, GeneralFormIsShortestPlainDecimal) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {100.0, "100"},
      {-5.0, "-5"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-0.0, "-0"},
      {0.0, "0"},
      {k_nan, "NaN"},
      {k_inf, "inf"},
      {-k_inf, "-inf"},
      {99.0, "99"},
      {12.5, "12.5"},
      // Large and small values keep their shortest digits, padded with zeros: never the
      // exact binary expansion (1e23 is 99999999999999991611392 in binary).
      {1e23, "100000000000000000000000"},
      {-1e23, "-100000000000000000000000"},
      {1.5e300, "15" + std::string(299, '0')},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {123456.789e3, "123456789"},
      {1234.5678, "1234.5678"},
      {0.00123, "0.00123"},
      {1.7e-7, "0.00000017"},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::min(), "0." + std::string(307, '0') + "22250738585072014"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_general(c.value), c.text);
  }
}

// Every finite value's text has no exponent and reads back as the same value.
TEST(TextFormatTest, GeneralFormReadsBackExactly) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = format_general(value);
    SCOPED_TRACE(text);
    ASSERT_EQ(text.find('e'), std::string::npos);
    double back = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc{});
    ASSERT_EQ(end, text.data() + text.size());
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0);
  }
}

TEST(TextFormatTest, FixedFormRoundsExactBinaryValueTiesToEven) {
  const struct {
    double value;
    int decimals;
    std::string_view text;
  } cases[] = {
      {682.5, 2, "682.50"},
      {48262.5, 2, "48262.50"},
      {0.125, 2, "0.12"},
      {2.675, 2, "2.67"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {0.4, 0, "0"},
      {0.75, 0, "1"},
      {1234567.891, 2, "1234567.89"},
      {5.0, 1, "5.0"},
      {-0.0, 2, "-0.00"},
      {-1.005, 2, "-1.00"},
      {k_nan, 2, "NaN"},
      {k_inf, 2, "inf"},
      {-k_inf, 0, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.text);
  }
  EXPECT_EQ(format_fixed(1e22, 0), "10000000000000000000000");
  EXPECT_EQ(format_fixed(1.7976931348623157e308, 2).size(), 309u + 3u);
}

// Money amounts take a fast path; it must agree with the C library's exact conversion
// everywhere, ties and near-ties above all.
TEST(TextFormatTest, FixedFormAgreesWithExactConversion) {
  std::mt19937_64 random(42);
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) {
    const double scale = std::pow(10.0, static_cast<int>(random() % 17) - 3);
    values.push_back((std::uniform_real_distribution<double>(-1.0, 1.0)(random)) * scale);
    // Decimal ties and their neighbours: k + 0.5, k/100 + 0.005 and the next doubles.
    const double tie =
        static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000) / 1000.0 +
        0.0005;
    values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300),
                                 static_cast<double>(random() % 1000) + 0.5});
  }
  values.insert(values.end(), {9.999999999999e12, 1e13, -1e13, 0.005, 0.015, 0.025, 1.005, -2.675,
                               1e-320, -1e-320, 4503599627370495.5});
  std::array<char, 512> reference{};
  for (const double value : values) {
    for (int decimals = 0; decimals <= 3; ++decimals) {
      std::snprintf(reference.data(), reference.size(), "%.*f", decimals, value);
      ASSERT_EQ(format_fixed(value, decimals), reference.data())
          << "value " << std::hexfloat << value << ", decimals " << decimals;
    }
  }
}

TEST(TextFormatTest, Rfc3339UsesOffsetAndShortestExactFraction) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2026y / January / 5} + 9h + 30min + 12s;
  const struct {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {base, "2026-01-05T09:30:12+00:00"},
      {base + 250ms, "2026-01-05T09:30:12.250+00:00"},
      {base + 123456us, "2026-01-05T09:30:12.123456+00:00"},
      {base + duration_cast<system_clock::duration>(123456700ns),
       "2026-01-05T09:30:12.123456700+00:00"},
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 1ms, "1969-12-31T23:59:59.001+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339(c.time), c.text);
  }
  // Years outside 0000..9999 only fit a clock coarser than nanoseconds (Windows).
  if constexpr (system_clock::duration::period::den < 1'000'000'000) {
    EXPECT_EQ(format_rfc3339(sys_days{year{-1} / January / 1}), "-0001-01-01T00:00:00+00:00");
    EXPECT_EQ(format_rfc3339(sys_days{year{10000} / March / 1}), "+10000-03-01T00:00:00+00:00");
  }
}

TEST(TextFormatTest, UnixTimesAreFloored) {
  using namespace std::chrono;
  const system_clock::time_point t{seconds{1767225600} + milliseconds{123} + microseconds{900}};
  EXPECT_EQ(unix_millis(t), 1767225600123);
  EXPECT_EQ(unix_seconds(t), 1767225600);
}

}  // namespace
}  // namespace pos
