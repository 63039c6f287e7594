#include "updater/executable_swap.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/text_util.hpp"
#include "platform/platform.hpp"
#include "updater/install_lock.hpp"
#include "updater/install_trial.hpp"
#include "updater/signature.hpp"
#include "updater/update_lines.hpp"

namespace pos {
namespace {

// Every install of this process stages into the same file name, so one swap at a time:
// the lock covers everything from writing the staging file to the last rename.
std::mutex& swap_lock() {
  static std::mutex lock;
  return lock;
}

// The permission bits the new executable gets: those of the one it replaces, so that it
// can be started; when they cannot be read, owner rwx and read/execute for everyone else.
std::filesystem::perms permissions_of(const std::filesystem::path& executable) {
  std::error_code ec;
  const auto status = std::filesystem::status(executable, ec);
  if (ec || status.permissions() == std::filesystem::perms::unknown) {
    using std::filesystem::perms;
    return perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
           perms::others_exec;
  }
  return status.permissions();
}

Result<std::string> check_digest(std::string_view payload, std::string_view expected_digest) {
  std::string digest = sha256_hex(payload);
  if (!equal_ignoring_ascii_case(digest, expected_digest)) {
    return fail("Binary swap aborted: SHA-256 digest mismatch. Expected: " +
                std::string(expected_digest) + ", Got: " + digest);
  }
  return digest;
}

// The process identifier in `name` when it reads "{prefix}{decimal digits}{suffix}".
std::optional<std::string> pid_in_name(std::string_view name, std::string_view prefix,
                                       std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (read_decimal(digits).error != std::errc{}) return std::nullopt;
  return std::string(digits);
}

constexpr std::string_view k_staging_prefix = ".update_new_";
// The staging file of a build that hand_over_swap starts, which keeps its name until it
// takes the executable's: a name of its own, so that the other swaps of the same process
// do not write over the running build.
constexpr std::string_view k_handover_prefix = ".update_self_";
constexpr std::string_view k_staging_suffix = ".tmp";

std::filesystem::path staging_path(const std::filesystem::path& directory, std::string_view pid,
                                   std::string_view prefix = k_staging_prefix) {
  return directory / (std::string(prefix) + std::string(pid) + std::string(k_staging_suffix));
}

// The process identifier of a staging file's name, of either kind.
std::optional<std::string> staging_pid(std::string_view name) {
  auto pid = pid_in_name(name, k_staging_prefix, k_staging_suffix);
  return pid ? pid : pid_in_name(name, k_handover_prefix, k_staging_suffix);
}

// The backup a swap of process `pid` makes before its rename: "{backup}.{pid}.tmp". It
// takes the backup's name only after the new build has taken the executable's, so that a
// swap that fails leaves the previous backup as it was.
std::filesystem::path pending_backup_path(const std::filesystem::path& executable,
                                          std::string_view pid) {
  std::filesystem::path pending = backup_path(executable);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "." + text.
  pending += ".";
  pending += pid;
  pending += ".tmp";
  return pending;
}

// A plain file under `path`, not a link to one: the only kind the clean-up touches.
bool is_plain_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// Whether the swap of process `pid` left a staging file, of either kind, in `directory`.
bool has_staging_file(const std::filesystem::path& directory, std::string_view pid) {
  return is_plain_file(staging_path(directory, pid)) ||
         is_plain_file(staging_path(directory, pid, k_handover_prefix));
}

#ifdef _WIN32
// The staged build that hand_over_swap started in this process and its staging file: it
// waits for this process to end, so its file is no stale staging file. Guarded by
// successor_lock().
struct Successor {
  platform::ProcessHandle process = nullptr;
  std::filesystem::path staging;
};
Successor& waiting_successor() {
  static Successor successor;
  return successor;
}
std::mutex& successor_lock() {
  static std::mutex lock;
  return lock;
}
#endif

#ifdef _WIN32
// Whether `path` is another name of the executable this process runs from.
bool is_own_executable(const std::filesystem::path& path) {
  const auto own = platform::current_executable_path();
  return own && platform::same_file(path, *own);
}
#endif

// Whether the staging file `path` is in use by this process (Windows): the staged build
// that a hand-over started and that waits for this process to end, or the build that runs
// as this process, waiting to take its place.
bool is_staging_in_use(const std::filesystem::path& path) {
#ifdef _WIN32
  {
    const std::lock_guard<std::mutex> hold(successor_lock());
    const Successor& successor = waiting_successor();
    if (successor.process != nullptr && path == successor.staging) return true;
  }
  return is_own_executable(path);
#else
  (void)path;
  return false;
#endif
}

// Removes a file the swap made; when that fails the next install's repair removes it, so
// the result does not matter here.
void remove_quietly(const std::filesystem::path& path) { (void)platform::remove_file(path); }

// The process identifier of a pending backup's name, "{any backup}.{pid}.tmp", of whichever
// executable of the folder.
std::optional<std::string> pending_backup_pid(std::string_view name) {
  const std::size_t mark = name.rfind(".old.");
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  return pid_in_name(name.substr(mark), ".old.", ".tmp");
}

// Removes the staging files that earlier installs left in `directory` when their process
// died: nobody else would, and each can be as large as a whole payload. Only plain files
// are removed; a link of that name is left alone, never followed. The caller holds the
// folder's install lock, so none of them belongs to a live install. A staging file whose
// process also left a pending backup stays: it tells that backup's repair (of whichever
// executable of the folder it is) that its swap never renamed the new build into place,
// and that repair removes both.
void remove_stale_staging_files(const std::filesystem::path& directory) {
  std::vector<std::pair<std::filesystem::path, std::string>> staging_files;
  std::set<std::string> pending_pids;
  std::error_code ec;
  for (std::filesystem::directory_iterator entry(directory, ec), end; !ec && entry != end;
       entry.increment(ec)) {
    const auto name = platform::file_name_text(entry->path());
    if (!name || !is_plain_file(entry->path())) continue;
    if (auto pid = pending_backup_pid(*name)) {
      pending_pids.insert(std::move(*pid));
    } else if (auto staged = staging_pid(*name)) {
      staging_files.emplace_back(entry->path(), std::move(*staged));
    }
  }
  for (const auto& [staging, pid] : staging_files) {
    if (!pending_pids.contains(pid) && !is_staging_in_use(staging)) remove_quietly(staging);
  }
}

// The pending backups of `executable` that dead swaps left, by process identifier.
std::vector<std::pair<std::filesystem::path, std::string>> pending_backups(
    const std::filesystem::path& executable) {
  std::vector<std::pair<std::filesystem::path, std::string>> found;
  const auto backup_name = platform::file_name_text(backup_path(executable));
  if (!backup_name) return found;
  std::error_code ec;
  for (std::filesystem::directory_iterator entry(executable.parent_path(), ec), end;
       !ec && entry != end; entry.increment(ec)) {
    const auto name = platform::file_name_text(entry->path());
    if (!name) continue;
    auto pid = pid_in_name(*name, *backup_name + ".", ".tmp");
    if (pid && is_plain_file(entry->path())) found.emplace_back(entry->path(), std::move(*pid));
  }
  return found;
}

Result<SwapRepair> repair_failure(const std::filesystem::path& executable,
                                  const std::string& error) {
  return fail("Cannot repair the interrupted install of " + platform::path_text(executable) + ": " +
              error);
}

// A copy of `executable` under `copy`, flushed, with its permission bits: the backup where
// the file system has no hard links.
Result<void> copy_executable(const SwapTarget& target, const std::filesystem::path& executable,
                             const std::filesystem::path& copy) {
  // Any size: the backup is of whatever the name holds.
  auto bytes = platform::read_file_limited(executable, UINT64_MAX);
  if (!bytes) return fail(bytes.error());
  return target.write(copy, **bytes, permissions_of(executable));
}

// Reports a failed step: the message, with the system's text in `cause` when asked.
Failure step_failed(std::string message, const std::string& error, std::string* cause) {
  if (cause != nullptr) *cause = error;
  return fail(std::move(message));
}

// The two renames of a running executable on Windows: aside to the backup, then the
// staging file into its name; the first is undone when the second fails. A swap that dies
// between them leaves the name missing, which repair_interrupted_swap mends.
Result<void> move_aside_and_swap(const SwapTarget& target, const std::filesystem::path& executable,
                                 const std::filesystem::path& staging, std::string* cause) {
  const std::filesystem::path directory = executable.parent_path();
  const std::filesystem::path backup = backup_path(executable);
  // The rename replaces an earlier backup itself, so nothing is deleted before it succeeds.
  if (auto aside = target.rename(executable, backup); !aside) {
    return step_failed("Failed to rename currently running executable to .old", aside.error(),
                       cause);
  }
  platform::sync_directory(directory);
  if (auto moved = target.rename(staging, executable); !moved) {
    auto restored = target.rename(backup, executable);
    platform::sync_directory(directory);
    if (!restored) {
      return step_failed("Failed to swap new binary into place: " + moved.error() +
                             "; the rollback failed too (" + restored.error() +
                             "): the previous build is " + platform::path_text(backup),
                         moved.error(), cause);
    }
    return step_failed("Failed to swap new binary into place, rolled back: " + moved.error(),
                       moved.error(), cause);
  }
  platform::sync_directory(directory);
  return {};
}

// The swap where the executable's name can be replaced in one step: the backup is made
// first as a second link (or a copy) under a pending name, the staging file replaces the
// executable in one rename, and only then does the pending backup become "{name}.old".
// The name holds the old or the new build at every instant. `new_build_stays` is set when
// the swap fails but the new build stays under the name.
Result<void> link_and_swap(const SwapTarget& target, const std::filesystem::path& executable,
                           const std::filesystem::path& staging, std::string_view pid,
                           std::string* cause, bool& new_build_stays) {
  const std::filesystem::path directory = executable.parent_path();
  const std::filesystem::path pending = pending_backup_path(executable, pid);
  remove_quietly(pending);  // a leftover of this very process would make the link fail
  if (auto linked = platform::hard_link(executable, pending); !linked) {
    if (auto copied = copy_executable(target, executable, pending); !copied) {
      remove_quietly(pending);
      return step_failed("Failed to rename currently running executable to .old", copied.error(),
                         cause);
    }
  }
  // The backup's name reaches the disk before the executable's name changes.
  platform::sync_directory(directory);
  if (auto moved = target.rename(staging, executable); !moved) {
    // The executable was never touched: undoing the swap is removing what it made.
    remove_quietly(pending);
    return step_failed("Failed to swap new binary into place, rolled back: " + moved.error(),
                       moved.error(), cause);
  }
  platform::sync_directory(directory);
  const std::filesystem::path backup = backup_path(executable);
  if (auto kept = target.rename(pending, backup); !kept) {
    // Without its backup the new build could not be rolled back: the previous one returns.
    auto restored = target.rename(pending, executable);
    platform::sync_directory(directory);
    if (!restored) {
      new_build_stays = true;
      return step_failed("Failed to rename currently running executable to .old: " + kept.error() +
                             "; the new build stays in place and the previous "
                             "build is " +
                             platform::path_text(pending),
                         kept.error(), cause);
    }
    return step_failed("Failed to rename currently running executable to .old", kept.error(),
                       cause);
  }
  // A rename between two names of one file changes nothing on POSIX: when the backup's name
  // already held the previous build, the pending name is left and goes here.
  if (platform::same_file(pending, backup)) remove_quietly(pending);
  platform::sync_directory(directory);
  return {};
}

// The file steps of a swap whose payload has passed the digest check.
Result<void> swap_files(std::string_view payload, std::string_view digest, const SwapTarget& target,
                        std::string* cause) {
  if (!target.executable) return fail("Failed to resolve current running executable path");
  const std::filesystem::path& executable = *target.executable;
  const std::filesystem::path directory = executable.parent_path();
  if (directory.empty()) return fail("Cannot determine parent directory of current executable");

  const std::lock_guard<std::mutex> hold(swap_lock());

  if (auto repaired = repair_interrupted_swap(executable); !repaired) {
    return fail(repaired.error());
  }
  const std::string pid = std::to_string(platform::process_id());
  const std::filesystem::path staging = staging_path(directory, pid);
  // The data reaches the disk before any rename, so a power cut cannot leave an empty
  // executable under the terminal's name. A partial file would keep a full disk full.
  if (auto written = target.write(staging, payload, permissions_of(executable)); !written) {
    if (is_plain_file(staging)) remove_quietly(staging);
    return step_failed("Failed to write new binary to staging path", written.error(), cause);
  }
  if (target.check_staged) {
    if (auto checked = target.check_staged(staging); !checked) {
      remove_quietly(staging);
      platform::sync_directory(directory);
      return fail(checked.error());
    }
  }
  if (target.trial_version) {
    if (auto recorded = record_pending_trial(
            executable, PendingTrial{*target.trial_version, std::string(digest)});
        !recorded) {
      remove_quietly(staging);
      return fail(recorded.error());
    }
  }
  bool new_build_stays = false;
  auto swapped = target.move_aside_first
                     ? move_aside_and_swap(target, executable, staging, cause)
                     : link_and_swap(target, executable, staging, pid, cause, new_build_stays);
  if (!swapped) {
    remove_quietly(staging);
    // The record goes with the failed swap, unless the new build stayed in place (its
    // backup then still waits under its pending name) and must still pass its check.
    if (target.trial_version && !new_build_stays) {
      (void)clear_pending_trial(executable);  // a stale record is cleared by the next run
    }
    platform::sync_directory(directory);
    return swapped;
  }

  print_update_progress("Atomic binary swap successful. Updated binary in place: " +
                        platform::path_text(executable));
  return {};
}

}  // namespace

Result<SwapRepair> repair_interrupted_swap(const std::filesystem::path& executable) {
  const std::filesystem::path directory = executable.parent_path();
  SwapRepair repair = SwapRepair::Nothing;
  // A pending backup whose staging file is gone belongs to a swap that had renamed the new
  // build into place: it is the previous build and takes the backup's name. One whose
  // staging file is still there belongs to a swap that never reached its rename.
  // A pending backup that is another name of the file under the executable's name belongs
  // to a swap that never renamed, whatever became of its staging file; one that is another
  // name of the backup's file is the backup already.
  for (const auto& [pending, pid] : pending_backups(executable)) {
#ifdef _WIN32
    // A second name of the program that runs now cannot be deleted while it runs: it stays
    // (with its staging file) for the build that takes this program's place, whose repair
    // removes it, or for a later run.
    if (is_own_executable(pending)) continue;
#endif
    if (has_staging_file(directory, pid) || platform::same_file(pending, executable) ||
        platform::same_file(pending, backup_path(executable))) {
      remove_quietly(pending);
      continue;
    }
    if (auto kept = platform::rename_replacing(pending, backup_path(executable)); !kept) {
      return repair_failure(executable, kept.error());
    }
    platform::sync_directory(directory);
    repair = SwapRepair::Completed;
  }
  // A swap that moved the executable aside died before the new build took its name.
  std::error_code ec;
  const std::filesystem::path backup = backup_path(executable);
  if (std::filesystem::symlink_status(executable, ec).type() ==
          std::filesystem::file_type::not_found &&
      is_plain_file(backup)) {
    if (auto restored = platform::rename_replacing(backup, executable); !restored) {
      return repair_failure(executable, restored.error());
    }
    platform::sync_directory(directory);
    repair = SwapRepair::Restored;
  }
  remove_stale_staging_files(directory);
  return repair;
}

std::filesystem::path backup_path(const std::filesystem::path& executable) {
  // The executable's own name with ".old" added, formed from the system's name itself so
  // that nothing is lost in a conversion; a name that is not Unicode text gets "app.old".
  if (!platform::file_name_text(executable)) return executable.parent_path() / "app.old";
  std::filesystem::path backup = executable;
  backup += ".old";
  return backup;
}

SwapTarget running_executable_target() {
  SwapTarget target;
  auto path = platform::current_executable_path();
  if (path) {
    target.executable = std::move(*path);
  } else {
    target.executable = fail(path.error());
  }
#ifdef _WIN32
  target.move_aside_first = true;  // Windows keeps a running executable's name in use
#endif
  return target;
}

Result<void> apply_binary_swap(std::string_view payload, std::string_view expected_digest) {
  auto digest = check_digest(payload, expected_digest);
  if (!digest) return fail(digest.error());
  const SwapTarget target = running_executable_target();
  // The lock is taken only when the executable is known; otherwise the swap itself
  // reports that it is not.
  std::optional<InstallLock> lock;
  if (target.executable) {
    auto taken = lock_install(*target.executable);
    if (!taken) return fail(taken.error());
    lock.emplace(std::move(*taken));
  }
  return swap_files(payload, *digest, target, nullptr);
}

Result<void> apply_binary_swap_to(std::string_view payload, std::string_view expected_digest,
                                  const SwapTarget& target, std::string* cause) {
  auto digest = check_digest(payload, expected_digest);
  if (!digest) return fail(digest.error());
  return swap_files(payload, *digest, target, cause);
}

#ifdef _WIN32

Result<void> hand_over_swap(std::string_view payload, std::string_view expected_digest,
                            const SwapTarget& target,
                            const std::vector<std::string>& successor_args) {
  auto digest = check_digest(payload, expected_digest);
  if (!digest) return fail(digest.error());
  if (!target.executable) return fail("Failed to resolve current running executable path");
  const std::filesystem::path& executable = *target.executable;
  const std::filesystem::path directory = executable.parent_path();
  if (directory.empty()) return fail("Cannot determine parent directory of current executable");

  const std::lock_guard<std::mutex> hold(swap_lock());
  // A build staged earlier in this run gives way: it has done nothing yet, since it waits
  // for this process to end, and its file is the staging file of this one.
  {
    const std::lock_guard<std::mutex> hold_successor(successor_lock());
    Successor& successor = waiting_successor();
    if (successor.process != nullptr) {
      platform::end_successor(successor.process);
      successor = Successor{};
    }
  }
  const std::filesystem::path staging =
      staging_path(directory, std::to_string(platform::process_id()), k_handover_prefix);
  // Its file may still be held a moment after its process has ended.
  remove_quietly(staging);
  if (auto written = target.write(staging, payload, permissions_of(executable)); !written) {
    if (is_plain_file(staging)) remove_quietly(staging);
    return fail("Failed to write new binary to staging path");
  }
  if (target.check_staged) {
    if (auto checked = target.check_staged(staging); !checked) {
      remove_quietly(staging);
      return fail(checked.error());
    }
  }
  const std::string name = platform::file_name_text(executable).value_or("app.exe");
  auto started = platform::start_successor(staging, name, successor_args);
  if (!started) {
    remove_quietly(staging);
    return fail("The new build could not be started to take the place of " +
                platform::path_text(executable) + ": " + started.error());
  }
  const std::lock_guard<std::mutex> hold_successor(successor_lock());
  waiting_successor() = Successor{*started, staging};
  return {};
}

Result<void> finish_handed_over_swap(const std::filesystem::path& executable,
                                     std::string_view predecessor) {
  auto own = platform::current_executable_path();
  const auto own_name = own ? platform::file_name_text(*own) : std::nullopt;
  const auto pid =
      own_name ? pid_in_name(*own_name, k_handover_prefix, k_staging_suffix) : std::nullopt;
  if (!pid || own->parent_path() != executable.parent_path()) {
    return fail("This program is not a staged build of " + platform::path_text(executable));
  }
  if (auto waited = platform::wait_for_predecessor(predecessor); !waited) {
    return fail(waited.error());
  }
  // The run that staged this build has ended and let go of the lock; another run may have
  // taken it meanwhile, and is given a few seconds to end.
  auto lock = lock_install(executable);
  for (int attempt = 0; !lock && attempt < 50; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lock = lock_install(executable);
  }
  if (!lock) return fail(lock.error());
  // What the killed swaps of earlier runs left, the backups linked to the program that ran
  // then among them, goes now that it has ended.
  if (auto repaired = repair_interrupted_swap(executable); !repaired) {
    return fail(repaired.error());
  }

  SwapTarget target;
  target.executable = executable;
  bool new_build_stays = false;
  const std::lock_guard<std::mutex> hold(swap_lock());
  if (auto swapped = link_and_swap(target, executable, *own, *pid, nullptr, new_build_stays);
      !swapped) {
    return swapped;
  }
  print_update_progress("Atomic binary swap successful. Updated binary in place: " +
                        platform::path_text(executable));
  return {};
}

#endif
}  // namespace pos
