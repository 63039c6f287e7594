#include "updater/version.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/text_util.hpp"

namespace pos {
namespace {

// An optional "+" and one or more ASCII digits, within 64 bits; anything else reads as
// nothing.
std::optional<std::uint64_t> read_version_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  const DecimalNumber number = read_decimal(part);
  if (number.error != std::errc{}) return std::nullopt;
  return number.value;
}

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  version = trim_white_space(version);
  while (version.starts_with('v')) version.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = version.find('.');
    if (auto number = read_version_number(version.substr(0, dot))) numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

bool is_newer_version(std::string_view current, std::string_view available) {
  const std::vector<std::uint64_t> have = version_numbers(current);
  const std::vector<std::uint64_t> offered = version_numbers(available);
  const std::size_t positions = std::max(have.size(), offered.size());
  for (std::size_t i = 0; i < positions; ++i) {
    const std::uint64_t a = i < have.size() ? have[i] : 0;
    const std::uint64_t b = i < offered.size() ? offered[i] : 0;
    if (a != b) return b > a;
  }
  return false;
}

}  // namespace pos
