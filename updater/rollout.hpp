#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Staged releases: a notice may offer its build to a share of the installations only.
// Each install folder carries a random identity of its own, made once; for each offered
// version the folder falls in a bucket from 0 to 99 derived from that identity and the
// version text, and the folders whose bucket is below the notice's percentage take the
// build. Raising the percentage lets more folders in and keeps those already in; because
// the version takes part, the first shops of one release are not the first of the next.

namespace pos {

/// The identity's file name, beside the install lock in the folder of the executable.
inline constexpr std::string_view k_installation_identity_name = ".update.id";

/// The identity of the install folder of `executable`: 64 lower-case hexadecimal
/// characters (32 bytes from the system's random source). Read from its file; made and
/// written durably when the file is missing or does not hold one (cut short by a power
/// cut, say). The caller holds the folder's install lock. Fails with "Cannot make the
/// installation identity {path}: {system error}".
Result<std::string> installation_identity(const std::filesystem::path& executable);

/// The bucket, 0 to 99, of the installation `identity` for the offered `version` (its text
/// as the notice carries it): the first 8 bytes of the SHA-256 digest of the identity, a
/// line feed and the version, read as a big-endian number, modulo 100.
unsigned rollout_bucket(std::string_view identity, std::string_view version);

/// Whether the folder of `executable` takes `version` when it is offered to `percent` % of
/// installations: always at 100 or more, never at 0, otherwise when the folder's bucket is
/// below `percent`. Reads or makes the identity only in between. Fails as
/// installation_identity.
Result<bool> rollout_admits(const std::filesystem::path& executable, std::string_view version,
                            unsigned percent);

}  // namespace pos
