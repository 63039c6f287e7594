// is_newer_version on arbitrary pairs: "newer" is a strict order, so no text is newer
// than itself and no two texts are newer than each other. find_embedded_version on the
// same bytes: what it finds is a well-formed record that is really there.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "updater/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view a = input.substr(0, cut);
  const std::string_view b =
      cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
  FUZZ_CHECK(!pos::is_newer_version(a, a));
  FUZZ_CHECK(!(pos::is_newer_version(a, b) && pos::is_newer_version(b, a)));
  // Leading lower-case "v"s and surrounding blanks never change the verdict.
  const std::string decorated = " v" + std::string(b) + " ";
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (b.empty() || (is_digit(b.front()) && is_digit(b.back()))) {
    FUZZ_CHECK(pos::is_newer_version(a, decorated) == pos::is_newer_version(a, b));
  }
  if (const auto found = pos::find_embedded_version(input)) {
    FUZZ_CHECK(!found->empty() && found->size() <= pos::k_max_embedded_version);
    const std::string record = std::string(pos::k_version_record_marker) + *found + '\0';
    FUZZ_CHECK(input.find(record) != std::string_view::npos);
    for (char c : *found) FUZZ_CHECK(c != '\0' && c != ' ' && c != '=');
  }
  return 0;
}
