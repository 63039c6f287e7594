#include "updater/install_trial.hpp"

#include <system_error>

#include "platform/platform.hpp"

namespace pos {
namespace {

std::filesystem::path record_path(const std::filesystem::path& executable) {
  return executable.parent_path() / k_trial_record_name;
}

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Result<void> record_pending_trial(const std::filesystem::path& executable,
                                  const PendingTrial& trial) {
  const std::filesystem::path path = record_path(executable);
  // Two lines: the version, then the digest; the final line feed marks a complete record.
  const std::string text = trial.version + "\n" + trial.digest + "\n";
  using std::filesystem::perms;
  if (auto written = platform::write_file_synced(
          path, text,
          perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
      !written) {
    return fail("Cannot record the pending trial " + platform::path_text(path) + ": " +
                written.error());
  }
  platform::sync_directory(path.parent_path());
  return {};
}

Result<std::optional<PendingTrial>> read_pending_trial(const std::filesystem::path& executable) {
  const std::filesystem::path path = record_path(executable);
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<PendingTrial>();
  if (ec) {
    return fail("Cannot read the pending trial " + platform::path_text(path) + ": " +
                platform::system_error_text(ec.value()));
  }
  // A record is two short lines; anything longer is no record of ours.
  auto read = platform::read_file_limited(path, 4096);
  if (!read) {
    return fail("Cannot read the pending trial " + platform::path_text(path) + ": " + read.error());
  }
  const std::string text = read->value_or(std::string());
  PendingTrial trial;
  const std::size_t first = text.find('\n');
  if (first != std::string::npos && text.ends_with('\n') && first + 1 < text.size()) {
    const std::string digest = text.substr(first + 1, text.size() - first - 2);
    if (is_lower_hex_digest(digest)) {
      trial.version = text.substr(0, first);
      trial.digest = digest;
    }
  }
  return std::optional<PendingTrial>(std::move(trial));
}

Result<void> clear_pending_trial(const std::filesystem::path& executable) {
  const std::filesystem::path path = record_path(executable);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) {
    return fail("Cannot clear the pending trial " + platform::path_text(path) + ": " +
                platform::system_error_text(ec.value()));
  }
  platform::sync_directory(path.parent_path());
  return {};
}

}  // namespace pos
