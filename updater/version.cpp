#include "updater/version.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/text_util.hpp"

namespace pos {

// This build's version record: the marker, the version and the closing NUL, in the
// read-only data, with NUL bytes after it up to the longest version, so that a longer
// version can take its place in a copy of the executable. It is reached through
// embedded_version(), which the update context of every program calls, so the linker keeps
// it in every executable.
static_assert(k_current_version.size() <= k_max_embedded_version,
              "the project's version is longer than a version record holds");
using VersionRecord = std::array<char, k_version_record_marker.size() + k_max_embedded_version + 1>;

// The record's bytes, put together by the compiler.
constexpr VersionRecord make_version_record() {
  VersionRecord record{};
  const auto version =
      std::copy(k_version_record_marker.begin(), k_version_record_marker.end(), record.begin());
  std::copy(k_current_version.begin(), k_current_version.end(), version);
  return record;
}

extern const VersionRecord k_version_record;
constinit const VersionRecord k_version_record = make_version_record();

namespace {

bool is_version_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '-' || c == '+' || c == '_';
}

// The numbers of a version's parts, in order: each an optional "+" and one or more ASCII
// digits. Other parts are dropped; nothing when a number is beyond 64 bits.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view version) {
  version = trim_white_space(version);
  while (version.starts_with('v')) version.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = version.find('.');
    std::string_view part = version.substr(0, dot);
    if (part.starts_with('+')) part.remove_prefix(1);
    if (!part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos) {
      const DecimalNumber number = read_decimal(part);
      if (number.error != std::errc{}) return std::nullopt;  // beyond 64 bits
      numbers.push_back(number.value);
    }
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

bool is_comparable_version(std::string_view version) {
  return version_numbers(version).has_value();
}

bool is_newer_version(std::string_view current, std::string_view available) {
  const auto current_numbers = version_numbers(current);
  const auto available_numbers = version_numbers(available);
  if (!current_numbers || !available_numbers) return false;
  const std::vector<std::uint64_t>& have = *current_numbers;
  const std::vector<std::uint64_t>& offered = *available_numbers;
  const std::size_t positions = std::max(have.size(), offered.size());
  for (std::size_t i = 0; i < positions; ++i) {
    const std::uint64_t a = i < have.size() ? have[i] : 0;
    const std::uint64_t b = i < offered.size() ? offered[i] : 0;
    if (a != b) return b > a;
  }
  return false;
}

std::string_view embedded_version() {
  // The record's bytes are read as they are in the executable, not as they were compiled:
  // a copy whose record was rewritten to a longer version reports all of it. Through a
  // volatile pointer, the compiler cannot take the length from the initializer.
  const char* const version = k_version_record.data() + k_version_record_marker.size();
  const volatile char* const bytes = version;
  std::size_t length = 0;
  while (length < k_max_embedded_version && bytes[length] != '\0') ++length;
  return std::string_view(version, length);
}

std::optional<std::string> find_embedded_version(std::string_view bytes) {
  const std::boyer_moore_horspool_searcher searcher(k_version_record_marker.begin(),
                                                    k_version_record_marker.end());
  auto at = bytes.begin();
  while (true) {
    const auto found = std::search(at, bytes.end(), searcher);
    if (found == bytes.end()) return std::nullopt;
    const std::string_view rest = bytes.substr(static_cast<std::size_t>(found - bytes.begin()) +
                                               k_version_record_marker.size());
    std::size_t length = 0;
    while (length < rest.size() && length <= k_max_embedded_version &&
           is_version_character(rest[length])) {
      ++length;
    }
    // Anything else that merely starts with the marker (the marker text of a program that
    // looks for records, say) is passed over.
    if (length >= 1 && length <= k_max_embedded_version && length < rest.size() &&
        rest[length] == '\0') {
      return std::string(rest.substr(0, length));
    }
    at = found + 1;
  }
}

}  // namespace pos
