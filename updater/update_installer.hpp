#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updater/executable_swap.hpp"
#include "updater/http_client.hpp"
#include "updater/update_notice.hpp"
#include "updater/version.hpp"

// The self-updater's installer: update notices, the process-wide update context, the
// version comparison and the background install (download with a size cap, SHA-256 and
// Ed25519 checks, then the executable swap).

namespace pos {

/// The largest update payload accepted: 150 × 1,048,576 bytes ("150 MB").
inline constexpr std::uint64_t MAX_UPDATE_BYTES = 157'286'400;

/// The Ed25519 public key (64 hexadecimal characters) that update signatures are checked
/// against; set at build time (CMake cache variable UPDATE_VERIFY_KEY_HEX).
extern const std::string_view UPDATE_VERIFY_KEY_HEX;

/// The versions for which an install was started in this process. Only grows. Thread-safe:
/// every call holds the lock for one look-up or one insertion.
class AttemptedVersions {
 public:
  /// Adds `version` (compared byte for byte); true when it was not there before.
  bool insert(const std::string& version);
  /// True when `version` is held.
  bool contains(const std::string& version) const;

 private:
  mutable std::mutex m_lock;
  std::set<std::string, std::less<>> m_versions;
};

/// What an update context is built from. The defaults are the terminal's own; tests
/// substitute their own verifying key, executable, trusted certificates and time limit.
struct UpdateSettings {
  std::string current_version{embedded_version()};
  std::string verify_key_hex{UPDATE_VERIFY_KEY_HEX};
  http::ClientSettings download_client;  ///< 120 s for a whole download, the system's certificates
  /// The executable that an install replaces; empty: the running executable.
  std::optional<std::filesystem::path> executable_path;
  /// True: a swap records a pending trial of the new build (record_pending_trial) for the
  /// caller's start-up check, and a failed swap's line ends with the system's cause.
  bool start_up_trial = false;
  /// When set, the check that the staged build must pass before it takes the executable's
  /// name (SwapTarget::check_staged).
  std::function<Result<void>(const std::filesystem::path& staged)> check_staged;
};

/// The process-wide update state, shared by the notice handler and every running install.
/// Everything but `attempted_versions` is fixed at creation; `attempted_versions` guards
/// itself, so the context is safe to share between threads.
struct UpdateContext {
  std::string current_version;
  http::Client download_client;
  std::string verify_key_hex;
  std::optional<std::filesystem::path> executable_path;
  bool start_up_trial = false;
  std::function<Result<void>(const std::filesystem::path& staged)> check_staged;
  AttemptedVersions attempted_versions;
};

/// Creates the update context of this process: version "0.1.0", a download client with a
/// 120-second limit for a whole download, the built-in verifying key, the running executable.
/// Cheap: loads no library, starts no thread and touches no file. Never null.
std::shared_ptr<UpdateContext> create_update_context();

/// Creates an update context from `settings`. Never null.
std::shared_ptr<UpdateContext> create_update_context(UpdateSettings settings);

/// The synchronous half of handle_update_notice: true when an install of `notice` should
/// start (newer than the current version, not started before in this process); it then
/// records the version and prints the "New version available" line.
bool accept_update_notice(UpdateContext& context, const UpdateMetadata& notice);

/// Handles one received notice: when accept_update_notice takes it, starts run_update in
/// the background and returns without waiting. Never fails.
void handle_update_notice(const std::shared_ptr<UpdateContext>& context, UpdateMetadata notice);

/// The install of `notice`: takes the install lock of the target's folder (when another
/// install holds it, prints "[OTA UPDATER] Update not started: An update of {path} is
/// already running" and stops), then install_update. Its outcome is only printed
/// ("[OTA UPDATER] ..." lines).
void run_update(const std::shared_ptr<UpdateContext>& context, const UpdateMetadata& notice);

/// The steps of an install after the lock, in the calling thread; the caller holds the
/// install lock of the target's folder. Downloads the payload (or, given `payload_file`,
/// reads it from that file, and `download_url` is not used), checks its digest, its
/// signature and the version it carries (equal to `version_available`, newer than the
/// current one), then swaps it in. Prints the lines of run_update; true when the new
/// executable is in place. With `start_up_trial` the swap records a pending trial of the
/// new build, and a failed swap's line adds the system's cause ("...: {system error}"). When
/// it fails and `failure` is given, `failure` receives the failure line's text after
/// the update line mark (k_update_line_prefix).
bool install_update(const UpdateContext& context, const UpdateMetadata& notice,
                    const std::optional<std::filesystem::path>& payload_file = std::nullopt,
                    std::string* failure = nullptr);

/// The executable that installs of `context` replace: `executable_path` (replaced in one
/// rename), or the running executable.
SwapTarget install_target(const UpdateContext& context);

}  // namespace pos
