#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The installed programs' place in the user's settings, kept by the update program for the
// Windows installer and uninstaller: the install folder on the user's PATH, the version
// and size in the uninstall entry, and the program files that an install set aside
// because they were running.
//
// The PATH is edited here rather than in the installer because the installer's strings
// hold at most 1,024 characters: a longer PATH could be neither read nor written whole
// there. Here a PATH of any length is kept character for character; only the install
// folder's own entry is added or removed.

namespace pos {

/// `path` (a PATH value: entries separated by ";") with `entry` appended once: unchanged
/// when an entry already names the same folder (see same_path_entry), otherwise `entry`
/// alone when `path` is empty, else `path` + ";" + `entry`. The separator is added even
/// after a trailing ";", so that path_without_entry gives back the same characters.
std::string path_with_entry(std::string_view path, std::string_view entry);
std::wstring path_with_entry(std::wstring_view path, std::wstring_view entry);

/// `path` without the entries that name the same folder as `entry`, each removed with
/// the separator before it (the one after it for the first entry); every other character
/// stays as it is.
std::string path_without_entry(std::string_view path, std::string_view entry);
std::wstring path_without_entry(std::wstring_view path, std::wstring_view entry);

/// True when two PATH entries name the same folder as Windows reads them: equal when
/// surrounding double quotes and trailing backslashes are dropped and ASCII letters
/// compared without case.
bool same_path_entry(std::string_view a, std::string_view b);
bool same_path_entry(std::wstring_view a, std::wstring_view b);

/// Whether a file name is that of a program an install set aside because it was running:
/// "<program>.replaced-<n>" (the installer's names for them).
bool is_set_aside_program(std::string_view file_name);

/// Deletes the set-aside programs in `folder` that are no longer running (the others stay
/// for a later install, update or uninstall). Returns how many remain.
std::size_t remove_set_aside_programs(const std::filesystem::path& folder);

/// What a change of the PATH did.
enum class PathChange { Changed, Unchanged };

/// The registry key, under the current user, of the installer's uninstall entry.
inline constexpr std::string_view k_uninstall_entry_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zenthoria POS";

/// The registry key, under the current user, that holds the user's own PATH ("Path").
inline constexpr std::string_view k_user_environment_key = "Environment";

#ifdef _WIN32
/// Puts `folder` at the end of the "Path" value of `key` under HKEY_CURRENT_USER, once
/// (path_with_entry). The value keeps its type (REG_EXPAND_SZ for a new one) and every
/// other character, whatever its length; the key and value are made when missing. Running
/// programs are not told: the installer broadcasts the change. Fails with the system's
/// error text.
Result<PathChange> add_to_user_path(std::string_view folder,
                                    std::string_view key = k_user_environment_key);

/// Removes `folder`'s entries from that value (path_without_entry); a value left empty
/// is deleted.
Result<PathChange> remove_from_user_path(std::string_view folder,
                                         std::string_view key = k_user_environment_key);
#endif

/// Brings the uninstall entry under `key` (HKEY_CURRENT_USER) up to date after an update
/// of the programs in `folder`: "DisplayVersion" becomes `version` and "EstimatedSize"
/// the folder's size in KiB. Nothing is done when there is no such entry, or when it
/// belongs to an install in another folder ("InstallLocation"), and nothing on other
/// systems than Windows. Fails with the system's error text.
Result<void> record_installed_version(const std::filesystem::path& folder, std::string_view version,
                                      std::string_view key = k_uninstall_entry_key);

}  // namespace pos
