#include "common/text_format.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace pos {
namespace {

// The longest fixed-notation text of a double: 309 integer digits or 324 fraction
// digits (the smallest subnormal), a sign and a point, plus the requested decimals.
constexpr std::size_t k_max_plain_digits = 400;

bool append_special(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

void append_two_digits(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

void append_general(std::string& out, double value) {
  if (append_special(out, value)) return;
  // Scientific notation without a precision gives the fewest significant digits that
  // read back as the same value (fixed notation would give the exact binary expansion
  // of large values instead); those digits are then laid out around the decimal point.
  std::array<char, 32> buffer;  // NOLINT: written before it is read
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  assert(ec == std::errc{});
  const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

  // text is "[-]d[.ddd]e(+|-)xx": collect the digits and read the exponent.
  std::array<char, 20> digits;  // NOLINT: written before it is read
  std::size_t count = 0;
  std::size_t at = 0;
  if (text[at] == '-') {
    out += '-';
    ++at;
  }
  for (; text[at] != 'e'; ++at) {
    if (text[at] != '.') digits[count++] = text[at];
  }
  ++at;  // past the 'e'
  const bool negative_exponent = text[at] == '-';
  ++at;  // past the exponent's sign
  int exponent = 0;
  std::from_chars(text.data() + at, text.data() + text.size(), exponent);
  if (negative_exponent) exponent = -exponent;

  // The number of digits before the decimal point; zero or less for values below 1.
  const int integer_digits = exponent + 1;
  const std::string_view shown(digits.data(), count);
  if (integer_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-integer_digits), '0');
    out += shown;
  } else if (static_cast<std::size_t>(integer_digits) >= count) {
    out += shown;
    out.append(static_cast<std::size_t>(integer_digits) - count, '0');
  } else {
    const auto split = static_cast<std::size_t>(integer_digits);
    out += shown.substr(0, split);
    out += '.';
    out += shown.substr(split);
  }
}

std::string format_general(double value) {
  std::string out;
  append_general(out, value);
  return out;
}

namespace {

// Rounds `value` x 10^decimals to the nearest integer, ties to even, as if the product
// were exact. Only for |product| < 2^50, where a double's spacing is at most 1/8.
std::int64_t round_scaled(double value, double scale) {
  const double product = value * scale;
  // The rounding error of the product, itself exactly representable: the true product
  // is product + error.
  const double error = std::fma(value, scale, -product);
  double nearest = std::nearbyint(product);  // ties to even, the default rounding mode
  const double offset = product - nearest;   // exact: both are within one unit
  // Only a tie in the rounded product can be broken the other way by the error.
  if (offset == 0.5 && error > 0) nearest += 1;
  if (offset == -0.5 && error < 0) nearest -= 1;
  return static_cast<std::int64_t>(nearest);
}

// Money amounts (up to two decimals, below 10^13) are written from an exactly rounded
// integer, which is several times faster than the general conversion.
bool append_small_fixed(std::string& out, double value, int decimals) {
  constexpr double k_limit = 1e13;
  if (decimals < 0 || decimals > 2 || !(std::fabs(value) < k_limit)) return false;
  constexpr std::array<double, 3> k_scales{1.0, 10.0, 100.0};
  const std::int64_t scaled = round_scaled(value, k_scales[static_cast<std::size_t>(decimals)]);
  auto magnitude = static_cast<std::uint64_t>(scaled < 0 ? -scaled : scaled);

  std::array<char, 24> digits;  // filled from the back
  std::size_t at = digits.size();
  for (int i = 0; i < decimals; ++i) {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  if (decimals > 0) digits[--at] = '.';
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // The sign follows the value, so -0.001 prints "-0.00" as the general conversion does.
  if (std::signbit(value)) digits[--at] = '-';
  out.append(digits.data() + at, digits.size() - at);
  return true;
}

}  // namespace

void append_fixed(std::string& out, double value, int decimals) {
  if (append_special(out, value)) return;
  if (append_small_fixed(out, value, decimals)) return;
  std::array<char, k_max_plain_digits + 20> buffer;  // NOLINT: written before it is read
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, decimals);
  if (ec != std::errc{}) {
    // Only an absurd precision overflows the buffer; fall back to the C library.
    std::string big(static_cast<std::size_t>(decimals) + k_max_plain_digits, '\0');
    const int n = std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
    out.append(big.data(), static_cast<std::size_t>(n));
    return;
  }
  out.append(buffer.data(), end);
}

std::string format_fixed(double value, int decimals) {
  std::string out;
  append_fixed(out, value, decimals);
  return out;
}

std::string format_rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Work in the clock's own ticks so that its whole range converts without overflow.
  const auto since_epoch = time.time_since_epoch();
  const auto day = floor<days>(since_epoch);
  const year_month_day date{sys_days{day}};
  const auto in_day = since_epoch - day;
  const auto secs = floor<seconds>(in_day);
  const auto frac = static_cast<unsigned>(duration_cast<nanoseconds>(in_day - secs).count());
  const hh_mm_ss<seconds> clock{secs};

  std::string out;
  out.reserve(36);
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) out += year < 0 ? '-' : '+';
  std::array<char, 16> digits{};
  const unsigned abs_year = static_cast<unsigned>(year < 0 ? -year : year);
  const int n = std::snprintf(digits.data(), digits.size(), "%04u", abs_year);
  out.append(digits.data(), static_cast<std::size_t>(n));
  out += '-';
  append_two_digits(out, static_cast<unsigned>(date.month()));
  out += '-';
  append_two_digits(out, static_cast<unsigned>(date.day()));
  out += 'T';
  append_two_digits(out, static_cast<unsigned>(clock.hours().count()));
  out += ':';
  append_two_digits(out, static_cast<unsigned>(clock.minutes().count()));
  out += ':';
  append_two_digits(out, static_cast<unsigned>(clock.seconds().count()));
  if (frac != 0) {
    // The fewest of 3, 6 or 9 digits that show the fraction exactly.
    unsigned shown = frac;
    int width = 9;
    if (frac % 1'000'000 == 0) {
      shown = frac / 1'000'000;
      width = 3;
    } else if (frac % 1'000 == 0) {
      shown = frac / 1'000;
      width = 6;
    }
    const int m = std::snprintf(digits.data(), digits.size(), ".%0*u", width, shown);
    out.append(digits.data(), static_cast<std::size_t>(m));
  }
  out += "+00:00";
  return out;
}

std::int64_t unix_millis(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  return floor<milliseconds>(time.time_since_epoch()).count();
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  return floor<seconds>(time.time_since_epoch()).count();
}

}  // namespace pos
