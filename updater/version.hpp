#pragma once

#include <string_view>

// Version texts: the comparison that decides whether an offered build is newer.

namespace pos {

/// True when `available` is a newer version than `current`: both are trimmed of white
/// space and leading lower-case "v"s, split at ".", the parts that read as unsigned
/// decimal numbers compared in order, missing positions counting as 0.
bool is_newer_version(std::string_view current, std::string_view available);

}  // namespace pos
