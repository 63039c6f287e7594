#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "platform/platform.hpp"

// The lock that serialises installs across processes: a scheduled update check, one
// started by hand and the terminal's own background install never write beside the same
// executable at once.

namespace pos {

/// The lock file's name, in the folder of the executable that installs replace. One lock
/// covers the whole folder, because the staging files of every install there share one
/// name pattern.
inline constexpr std::string_view k_install_lock_name = ".update.lock";

/// A held install lock; released when the object goes or the process ends.
class InstallLock {
 public:
  explicit InstallLock(platform::FileLock lock);
  InstallLock(InstallLock&&) noexcept;
  InstallLock& operator=(InstallLock&&) noexcept;
  ~InstallLock();

 private:
  platform::FileLock m_lock;
};

/// Takes the install lock for `executable` without waiting. Fails with "An update of
/// {path} is already running" while another install holds it, or with "Cannot take the
/// update lock {lock path}: {system error}".
Result<InstallLock> lock_install(const std::filesystem::path& executable);

}  // namespace pos
