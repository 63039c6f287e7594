#include "updater/executable_swap.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "common/text_util.hpp"
#include "platform/platform.hpp"
#include "updater/install_lock.hpp"
#include "updater/signature.hpp"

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

Result<void> check_digest(std::string_view payload, std::string_view expected_digest) {
  const std::string digest = sha256_hex(payload);
  if (!equal_ignoring_ascii_case(digest, expected_digest)) {
    return fail("Binary swap aborted: SHA-256 digest mismatch. Expected: " +
                std::string(expected_digest) + ", Got: " + digest);
  }
  return {};
}

bool is_staging_file_name(std::string_view name) {
  constexpr std::string_view k_prefix = ".update_new_";
  constexpr std::string_view k_suffix = ".tmp";
  if (!name.starts_with(k_prefix) || !name.ends_with(k_suffix)) return false;
  const std::string_view digits =
      name.substr(k_prefix.size(), name.size() - k_prefix.size() - k_suffix.size());
  return read_decimal(digits).error == std::errc{};
}

// Removes the staging files that earlier installs left in `directory` when their process
// died while writing: nobody else would, and each can be as large as a whole payload.
// Only plain files are removed; a link of that name is left alone, never followed. The
// caller holds the folder's install lock, so none of them belongs to a live install.
void remove_stale_staging_files(const std::filesystem::path& directory) {
  std::error_code ec;
  for (std::filesystem::directory_iterator entry(directory, ec), end; !ec && entry != end;
       entry.increment(ec)) {
    const auto name = platform::file_name_text(entry->path());
    if (!name || !is_staging_file_name(*name)) continue;
    std::error_code status_error;
    if (!entry->is_regular_file(status_error) || entry->is_symlink(status_error)) continue;
    std::error_code ignored;
    std::filesystem::remove(entry->path(), ignored);
  }
}

// The file steps of a swap whose payload has passed the digest check.
Result<void> swap_files(std::string_view payload, const SwapTarget& target) {
  if (!target.executable) return fail("Failed to resolve current running executable path");
  const std::filesystem::path& executable = *target.executable;
  const std::filesystem::path directory = executable.parent_path();
  if (directory.empty()) return fail("Cannot determine parent directory of current executable");

  const std::lock_guard<std::mutex> hold(swap_lock());

  remove_stale_staging_files(directory);
  const std::filesystem::path staging =
      directory / (".update_new_" + std::to_string(platform::process_id()) + ".tmp");
  // The data reaches the disk before any rename, so a power cut cannot leave an empty
  // executable under the terminal's name.
  if (!platform::write_file_synced(staging, payload, permissions_of(executable))) {
    return fail("Failed to write new binary to staging path");
  }

  const std::filesystem::path backup = backup_path(executable);
  std::error_code ignored;
  if (std::filesystem::exists(backup, ignored)) std::filesystem::remove(backup, ignored);

  if (!target.rename(executable, backup)) {
    return fail("Failed to rename currently running executable to .old");
  }
  if (auto moved = target.rename(staging, executable); !moved) {
    // Put the old executable back under its name; the staging file is of no further use.
    (void)target.rename(backup, executable);
    std::filesystem::remove(staging, ignored);
    return fail("Failed to swap new binary into place, rolled back: " + moved.error());
  }
  platform::sync_directory(directory);

  platform::write_stdout("[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                         platform::path_text(executable) + "\n");
  return {};
}

}  // namespace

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
  target.rename = &platform::rename_replacing;
  return target;
}

Result<void> apply_binary_swap(std::string_view payload, std::string_view expected_digest) {
  if (auto checked = check_digest(payload, expected_digest); !checked) return checked;
  const SwapTarget target = running_executable_target();
  // The lock is taken only when the executable is known; otherwise the swap itself
  // reports that it is not.
  std::optional<InstallLock> lock;
  if (target.executable) {
    auto taken = lock_install(*target.executable);
    if (!taken) return fail(taken.error());
    lock.emplace(std::move(*taken));
  }
  return swap_files(payload, target);
}

Result<void> apply_binary_swap_to(std::string_view payload, std::string_view expected_digest,
                                  const SwapTarget& target) {
  if (auto checked = check_digest(payload, expected_digest); !checked) return checked;
  return swap_files(payload, target);
}
}  // namespace pos
