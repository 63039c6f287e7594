#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/version_record.hpp"
#include "updater/version_text.hpp"

// Version texts: the comparison that decides whether an offered build is newer, and this
// build's version record (its form is in common/version_record.hpp).

namespace pos {

/// The version of this build, from the project's version.
inline constexpr std::string_view k_current_version = POS_VERSION_TEXT;

/// True when `available` is a newer version than `current`: both are trimmed of white
/// space and leading lower-case "v"s, split at ".", the parts that read as unsigned
/// decimal numbers compared in order, missing positions counting as 0. False when either
/// holds a number beyond 64 bits (see is_comparable_version).
bool is_newer_version(std::string_view current, std::string_view available);

/// False when a part of `version` is a decimal number (an optional "+" and digits) above
/// 2^64 - 1. Such a version is neither newer nor older than any other: dropping the part,
/// or reading it cut to 64 bits, would make "18446744073709551616.0.0" older than "0.0.1".
bool is_comparable_version(std::string_view version);

/// The version text in this build's own record; the same as k_current_version unless the
/// bytes of the executable were changed.
std::string_view embedded_version();

/// The version recorded in the executable `bytes`: the text after the first occurrence of
/// k_version_record_marker that is followed by 1 to k_max_embedded_version version
/// characters (ASCII letters and digits, ".", "-", "+", "_") and then a NUL byte. Nothing
/// when no occurrence is so followed.
std::optional<std::string> find_embedded_version(std::string_view bytes);

}  // namespace pos
