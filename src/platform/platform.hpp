#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// What differs between operating systems, behind one small interface: the console
// streams, the running executable, the process, system error texts and loading a
// shared library at run time. Engines and reports never include system headers.

namespace pos::platform {

/// Puts standard output and standard error into a state where the bytes written are
/// the bytes that arrive (no line-feed translation, UTF-8 console). Call once at start.
void prepare_console();

/// Writes `text` to standard output or standard error as one call of the C library,
/// so that lines from different threads never tear. Safe from any thread.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

/// Flushes standard output (before an error line goes to standard error).
void flush_stdout();

/// The full path of the running executable, or the system's error text.
Result<std::filesystem::path> current_executable_path();

/// The identifier of this process.
std::uint32_t process_id();

/// The system's text for error `code` followed by " (os error {code})".
std::string system_error_text(int code);

/// A shared library loaded at run time; it stays loaded for the life of the process.
/// Returns nullptr when the library cannot be loaded.
void* load_library(const char* name);

/// The address of `symbol` in a library returned by load_library, or nullptr.
void* find_symbol(void* library, const char* symbol);

/// Writes `data` to `path` (created, or truncated if it exists), gives the file the
/// permission bits `permissions`, and flushes its data and metadata to the storage
/// device before returning, so that a power cut after the call cannot leave it empty.
/// Fails with the system's error text; a partly written file stays where it is.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view data,
                               std::filesystem::perms permissions);

/// Renames `from` to `to` in one step, replacing a file named `to` if there is one.
/// Fails with the system's error text ("... (os error {code})").
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Flushes the names held by `directory` (files created or renamed in it) to the storage
/// device. Best effort: a failure is ignored.
void sync_directory(const std::filesystem::path& directory);

/// The last component of `path` as UTF-8 text, or nothing when the system's name is not
/// valid Unicode (bytes that are not UTF-8 on POSIX).
std::optional<std::string> file_name_text(const std::filesystem::path& path);

}  // namespace pos::platform
