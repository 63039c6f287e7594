#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/platform.hpp"

// Puts a verified new executable in the place of an existing one so that the executable's
// name holds a complete build at every instant: a staging file beside it, a backup
// "{name}.old" made as a second link (or a copy) of the executable, then one rename of the
// staging file over the executable's name. Where that name cannot be replaced in one step
// (a running executable on Windows) the executable moves aside to "{name}.old" first and
// the staging file takes its name, and the next install repairs a swap that died between
// the two renames.

namespace pos {

/// Replaces the running executable with `payload` after checking that its digest equals
/// `expected_digest` (ASCII case ignored, nothing trimmed). Prints "[OTA UPDATER] Atomic
/// binary swap successful. Updated binary in place: {path}" on success and nothing on
/// failure. Fails with "Binary swap aborted: SHA-256 digest mismatch. Expected: {expected},
/// Got: {digest}", "Failed to resolve current running executable path", "Cannot determine
/// parent directory of current executable", "Failed to write new binary to staging path",
/// "Failed to rename currently running executable to .old", "Failed to swap new binary
/// into place, rolled back: {system error}", "Failed to swap new binary into place:
/// {system error}; the rollback failed too ({system error}): the previous build is
/// {path}", or a failure of repair_interrupted_swap. Swaps in one process run one at a
/// time; across processes the swap holds the install lock of the executable's folder, and
/// fails with "An update of {path} is already running" while another install holds it.
/// A failed swap leaves no file of its own behind.
Result<void> apply_binary_swap(std::string_view payload, std::string_view expected_digest);

/// Where a swap writes and how. The terminal's own swap replaces the running executable
/// with the platform's calls; the update program names the executable it replaces; tests
/// point it at a copy in a scratch folder and may wrap a call to make it fail.
struct SwapTarget {
  /// The executable to replace, or the error of finding it.
  Result<std::filesystem::path> executable = fail("");
  /// Renames `from` to `to`, replacing `to`; fails with the system's error text.
  std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename = &platform::rename_replacing;
  /// Writes and flushes a whole file, as platform::write_file_synced.
  std::function<Result<void>(const std::filesystem::path& path, std::string_view data,
                             std::filesystem::perms permissions)>
      write = &platform::write_file_synced;
  /// True: the executable moves aside to its backup before the staging file takes its name
  /// (two renames), because its name cannot be replaced in one step while it runs
  /// (Windows). False: the backup is a second link or a copy and one rename replaces it.
  bool move_aside_first = false;
  /// When set, the swap records a pending trial of the payload under this version
  /// (record_pending_trial) before the payload takes the executable's name; the caller
  /// clears it after its start-up check.
  std::optional<std::string> trial_version;
  /// When set, the staged payload (the path it is given, the staging file) must pass this
  /// check before it takes the executable's name, so that a build that does not start is
  /// never under that name at all; its failure is the swap's, with the check's message,
  /// and the swap then leaves no file of its own.
  std::function<Result<void>(const std::filesystem::path& staged)> check_staged;
};

/// The swap of apply_binary_swap carried out on `target` instead of the running executable.
/// It takes no install lock: the caller holds the one of the target's folder. When a file
/// step fails and `cause` is given, it receives the system's error text of that step.
Result<void> apply_binary_swap_to(std::string_view payload, std::string_view expected_digest,
                                  const SwapTarget& target, std::string* cause = nullptr);

/// Where a swap keeps the executable it replaces: "{executable}.old" beside it, or
/// "app.old" when the executable's file name is not Unicode text.
std::filesystem::path backup_path(const std::filesystem::path& executable);

/// What repair_interrupted_swap found.
enum class SwapRepair {
  Nothing,    ///< no swap of `executable` was interrupted
  Restored,   ///< the executable's name was missing; the previous build is back under it
  Completed,  ///< the new build was in place; its backup now has the backup's name
};

/// Puts the folder of `executable` back in order after a swap that died part way (a kill or
/// a power cut); the caller holds the folder's install lock. A backup that a dead swap made
/// becomes "{name}.old" when its staging file had taken the executable's name, and is
/// removed otherwise (when its staging file is still there, or when it is another name of
/// the file that the executable's name or "{name}.old" holds); an executable name that is
/// missing gets the backup back; staging files of dead installs are removed, except one
/// that a pending backup of another program in the folder still refers to, which that
/// program's repair settles first. Fails with "Cannot repair the interrupted install of
/// {path}: {system error}" when a rename fails.
Result<SwapRepair> repair_interrupted_swap(const std::filesystem::path& executable);

/// The target of the terminal's own swap: the running executable, the platform's calls,
/// moved aside first on Windows.
SwapTarget running_executable_target();

#ifdef _WIN32
/// The swap of the running program's own executable, `target.executable`, on Windows, where
/// its name cannot be replaced while it runs and must never be missing either: the payload
/// is checked, staged and checked again (SwapTarget::check_staged) as by
/// apply_binary_swap_to, then the staged build is started under the executable's file name
/// with `successor_args` (platform::start_successor), and once this process has ended it
/// puts itself in the executable's place (finish_handed_over_swap). The caller holds the
/// folder's install lock until it ends. A second call in this process ends the build that
/// the first one started before it stages its own. Prints nothing. Fails with the messages
/// of apply_binary_swap_to up to its write and check, or with "The new build could not be
/// started to take the place of {path}: {system error}".
Result<void> hand_over_swap(std::string_view payload, std::string_view expected_digest,
                            const SwapTarget& target,
                            const std::vector<std::string>& successor_args);

/// The second half of hand_over_swap, run by the staged build that it started:
/// `predecessor` is the word platform::start_successor added. Waits until the process
/// that staged this build has ended, takes the install lock of `executable` (waiting a
/// little while another install holds it), and puts this process's own executable, the
/// staging file, in the place of `executable` by the swap of apply_binary_swap_to (a
/// backup made first, one rename). Prints "[OTA UPDATER] Atomic binary swap successful.
/// Updated binary in place: {path}" on success. Fails with "This program is not a staged
/// build of {path}", the failures of platform::wait_for_predecessor and lock_install, or
/// those of the swap's renames.
Result<void> finish_handed_over_swap(const std::filesystem::path& executable,
                                     std::string_view predecessor);
#endif

}  // namespace pos
