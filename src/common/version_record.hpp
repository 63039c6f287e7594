#pragma once

#include <cstddef>
#include <string_view>

// The version record that every build carries in its read-only data, so that the version of
// an executable can be read from its bytes without running it: the marker, the version and
// a NUL byte. The updater writes and reads it, the release scripts (scripts/version-record)
// and the tests read and rewrite it, so its form is here, apart from the updater.

namespace pos {

/// The fixed text that precedes the version in every build's version record. Its random
/// tail keeps it from occurring by accident.
inline constexpr std::string_view k_version_record_marker =
    "ZENTHORIA_POS_EMBEDDED_VERSION_5f2b9c7e1d4a3086=";

/// The longest version text a record carries. Every build's record has room for this many
/// characters, so that a version of any length up to it can be written into a build's
/// bytes without moving anything else.
inline constexpr std::size_t k_max_embedded_version = 64;

}  // namespace pos
