#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The record of a start-up trial that has not ended: written before a new build takes the
// executable's name, removed once the build has passed its check or the previous build is
// back. A run that finds it after a kill or a power cut repeats the check, so a build that
// does not start is never taken for the installed one.

namespace pos {

/// The record's name, beside the install lock in the folder of the executable. One install
/// runs in a folder at a time, so one record serves the folder.
inline constexpr std::string_view k_trial_record_name = ".update.trial";

/// A build on trial: its version text and the SHA-256 digest of its bytes (lower case).
struct PendingTrial {
  std::string version;
  std::string digest;
};

/// Writes the record of `trial` for `executable` and flushes it and its name to the disk.
/// Fails with "Cannot record the pending trial {path}: {system error}".
Result<void> record_pending_trial(const std::filesystem::path& executable,
                                  const PendingTrial& trial);

/// The pending trial recorded for `executable`, or nothing when there is no record. A record
/// that does not read (cut short by a power cut while it was written) is one whose build
/// never took the executable's name: it reads as a trial of no build (empty digest).
/// Fails with "Cannot read the pending trial {path}: {system error}".
Result<std::optional<PendingTrial>> read_pending_trial(const std::filesystem::path& executable);

/// Removes the record for `executable` and flushes the removal to the disk. Fails with
/// "Cannot clear the pending trial {path}: {system error}".
Result<void> clear_pending_trial(const std::filesystem::path& executable);

}  // namespace pos
