#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The update notice: the record the vendor's update service announces a build with, and
// its reading from JSON.

namespace pos {

/// One update notice from the vendor's update service. Owns its texts; `sha256` is kept
/// exactly as received, because its text is what the signature signs.
struct UpdateMetadata {
  std::string version_available;
  std::string download_url;
  std::string sha256;
  bool mandatory = false;
  std::optional<std::string> signature_hex;  ///< absent when missing or null
  /// The share of installations, in percent (0 to 100), that a staged release is offered
  /// to; 100 when the notice does not say.
  unsigned rollout_percent = 100;
};

/// Reads an update notice from the JSON object `json_text`. Fails when the text is not
/// one JSON object, a member name appears twice (at any depth), or "version_available",
/// "download_url" or "sha256" is missing or not a string, "mandatory" is present and not
/// a boolean, "signature_hex" is present and neither a string nor null, or
/// "rollout_percent" is present and not an integer from 0 to 100. Members with other names
/// are ignored.
Result<UpdateMetadata> parse_update_notice(std::string_view json_text);

}  // namespace pos
