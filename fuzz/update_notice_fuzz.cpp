// The update-notice parser on arbitrary text: no exception escapes, and an accepted
// notice holds exactly the members of a JSON object that has no repeated names.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "fuzz_check.hpp"
#include "updater/update_installer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto notice = pos::parse_update_notice(text);
  if (!notice) {
    FUZZ_CHECK(!notice.error().empty());
    return 0;
  }
  // The same text read by the plain parser is an object with those members.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(json.is_object());
  FUZZ_CHECK(json.at("version_available") == notice->version_available);
  FUZZ_CHECK(json.at("download_url") == notice->download_url);
  FUZZ_CHECK(json.at("sha256") == notice->sha256);
  FUZZ_CHECK(json.value("mandatory", false) == notice->mandatory);
  const bool has_signature = json.contains("signature_hex") && !json["signature_hex"].is_null();
  FUZZ_CHECK(has_signature == notice->signature_hex.has_value());
  if (has_signature) FUZZ_CHECK(json["signature_hex"] == *notice->signature_hex);
  // A percentage is a whole number from 0 to 100; none means every installation.
  FUZZ_CHECK(notice->rollout_percent <= 100);
  FUZZ_CHECK(json.value("rollout_percent", 100u) == notice->rollout_percent);
  return 0;
}
