#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// The number and time texts that every report, receipt and message uses.

namespace pos {

/// Appends `value` in the general number form: plain decimal notation, never an
/// exponent, with the fewest digits that read back as the same value ("100", "2.5",
/// "0.30000000000000004", "-0"); "NaN", "inf" and "-inf" for the special values.
void append_general(std::string& out, double value);
std::string format_general(double value);

/// Appends `value` with exactly `decimals` fraction digits, rounded from the exact
/// binary value with ties to even (0.125 -> "0.12", 2.5 with none -> "2"). Not-a-number
/// and the infinities print as in the general form.
void append_fixed(std::string& out, double value, int decimals);
std::string format_fixed(double value, int decimals);

/// The RFC 3339 text of `time` in UTC: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9
/// digits only when the sub-second part is not zero (the fewest that show it exactly),
/// then "+00:00". Years outside 0000..9999 carry their sign and at least four digits.
std::string format_rfc3339(std::chrono::system_clock::time_point time);

/// Whole milliseconds and whole seconds since 1970-01-01T00:00:00Z (floored).
std::int64_t unix_millis(std::chrono::system_clock::time_point time);
std::int64_t unix_seconds(std::chrono::system_clock::time_point time);

}  // namespace pos
