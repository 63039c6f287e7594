#pragma once

#include <string_view>

// The lines the self-updater and the update program print: each begins with one mark, so
// that a reader of a terminal's or a scheduled task's output can pick them out.

namespace pos {

/// The mark at the start of every line of the self-updater: "[OTA UPDATER] ".
inline constexpr std::string_view k_update_line_prefix = "[OTA UPDATER] ";

/// Writes "[OTA UPDATER] {message}\n" to standard output: the progress of an update.
void print_update_progress(std::string_view message);

/// Writes "[OTA UPDATER] {message}\n" to standard error: a failure or a warning.
void print_update_failure(std::string_view message);

}  // namespace pos
