#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Puts a verified new executable in the place of the running one: a staging file beside
// it, then two renames (the running executable to "{name}.old", the staging file to the
// executable's name), undoing the first when the second fails.

namespace pos {

/// Replaces the running executable with `payload` after checking that its digest equals
/// `expected_digest` (ASCII case ignored, nothing trimmed). Prints "[OTA UPDATER] Atomic
/// binary swap successful. Updated binary in place: {path}" on success and nothing on
/// failure. Fails with "Binary swap aborted: SHA-256 digest mismatch. Expected: {expected},
/// Got: {digest}", "Failed to resolve current running executable path", "Cannot determine
/// parent directory of current executable", "Failed to write new binary to staging path",
/// "Failed to rename currently running executable to .old" or "Failed to swap new binary
/// into place, rolled back: {system error}". Swaps in one process run one at a time; across
/// processes the swap holds the install lock of the executable's folder, and fails with "An
/// update of {path} is already running" while another install holds it. Before writing,
/// it removes the staging files that earlier installs left behind.
Result<void> apply_binary_swap(std::string_view payload, std::string_view expected_digest);

/// Where a swap writes and how it renames. The terminal's own swap replaces the running
/// executable with the platform's rename; tests point it at a copy in a scratch folder
/// and may wrap the rename to make one of them fail.
struct SwapTarget {
  /// The executable to replace, or the error of finding it.
  Result<std::filesystem::path> executable = fail("");
  /// Renames `from` to `to`, replacing `to`; fails with the system's error text.
  std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;
};

/// The swap of apply_binary_swap carried out on `target` instead of the running executable.
/// It takes no install lock: the caller holds the one of the target's folder.
Result<void> apply_binary_swap_to(std::string_view payload, std::string_view expected_digest,
                                  const SwapTarget& target);

/// Where a swap keeps the executable it replaces: "{executable}.old" beside it, or
/// "app.old" when the executable's file name is not Unicode text.
std::filesystem::path backup_path(const std::filesystem::path& executable);

/// The target of the terminal's own swap: the running executable, the platform's rename.
SwapTarget running_executable_target();

}  // namespace pos
