#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// The update log: "update.log" in the install folder, beside the terminal, with one line
// for every update check, so that the shop or a support technician can read afterwards
// what the scheduled check did and when (it runs hidden, and its output goes nowhere).
// The log keeps to about k_update_log_cap bytes: a full log becomes "update.log.1",
// replacing the one before, and a new one begins.

namespace pos {

inline constexpr std::string_view k_update_log_name = "update.log";
inline constexpr std::string_view k_previous_update_log_name = "update.log.1";
inline constexpr std::uint64_t k_update_log_cap = std::uint64_t{256} * 1024;

/// One update check as its log line tells it, filled in as the check goes.
struct UpdateRunRecord {
  std::string program_version;   ///< the update program's own
  std::string terminal_version;  ///< the terminal's when the check began; empty: not read
  std::string notice_source;     ///< the notice's address or file; empty: none
  std::string offered;           ///< the version the notice offers; empty: no notice read
  /// What the check did, in order, its outcome last: "repaired an interrupted install
  /// (…)", "brought {program} up to v{version}", "current", "held back: …", "installed
  /// v{version}", "v{version} passed its start-up check", "rolled back: …", "failed: …".
  std::vector<std::string> events;
};

/// The log line of `record` for a check that began at `time`, with its line feed:
/// "{time} | update program {version} | terminal {version} | notice {source} | offered
/// {version} | {events joined by "; "}", the time in UTC to the second
/// ("2026-05-01T09:30:12+00:00"). A value not known shows as "-". Line breaks and other control
/// characters become blanks, so that a record is always one line.
std::string update_log_line(const UpdateRunRecord& record,
                            std::chrono::system_clock::time_point time);

/// Appends `line` (one line with its line feed) to the update log in `folder`. A log that
/// would grow past `cap` bytes is first renamed "update.log.1", replacing the one before.
/// When the log's last line was cut short (by a power cut, say), a line feed goes first,
/// so that `line` stands on a line of its own. Fails with "Cannot write the update log
/// {path}: {system error}".
Result<void> append_update_log(const std::filesystem::path& folder, std::string_view line,
                               std::uint64_t cap = k_update_log_cap);

}  // namespace pos
