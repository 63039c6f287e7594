#pragma once

#include <string>
#include <string_view>

namespace pos::mcp {

/// `bytes` in the base64 alphabet of RFC 4648 (section 4), padded with "=".
std::string encode_base64(std::string_view bytes);

}  // namespace pos::mcp
