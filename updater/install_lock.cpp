#include "updater/install_lock.hpp"

#include <optional>
#include <utility>

namespace pos {

// Out of line, so that the compiler does not look through a Result<InstallLock> into the
// lock's release (GCC 12 then warns falsely about freeing a non-heap object).
InstallLock::InstallLock(platform::FileLock lock) : m_lock(std::move(lock)) {}
InstallLock::InstallLock(InstallLock&&) noexcept = default;
InstallLock& InstallLock::operator=(InstallLock&&) noexcept = default;
InstallLock::~InstallLock() = default;

Result<InstallLock> lock_install(const std::filesystem::path& executable) {
  const std::filesystem::path lock_path = executable.parent_path() / k_install_lock_name;
  auto taken = platform::try_lock_file(lock_path);
  if (!taken) {
    return fail("Cannot take the update lock " + platform::path_text(lock_path) + ": " +
                taken.error());
  }
  if (!taken->has_value()) {
    return fail("An update of " + platform::path_text(executable) + " is already running");
  }
  return InstallLock(std::move(**taken));
}

}  // namespace pos
