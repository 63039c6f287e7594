#include "updater/rollout.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "platform/platform.hpp"
#include "updater/signature.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_identity_bytes = 32;

fs::path identity_path(const fs::path& executable) {
  return executable.parent_path() / k_installation_identity_name;
}

bool is_identity(std::string_view text) {
  if (text.size() != 2 * k_identity_bytes) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string new_identity() {
  ensure_crypto_ready();
  std::array<unsigned char, k_identity_bytes> bytes{};
  // The operating system's random source (getrandom, or RtlGenRandom on Windows).
  randombytes_buf(bytes.data(), bytes.size());
  constexpr char k_digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += k_digits[byte >> 4];
    text += k_digits[byte & 0xf];
  }
  return text;
}

}  // namespace

Result<std::string> installation_identity(const fs::path& executable) {
  const fs::path path = identity_path(executable);
  // One line; anything longer is no identity of ours and is made again.
  if (auto read = platform::read_file_limited(path, 4096); read && *read) {
    std::string_view text = **read;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (is_identity(text)) return std::string(text);
  }
  const std::string identity = new_identity();
  using std::filesystem::perms;
  if (auto written = platform::write_file_synced(
          path, identity + "\n",
          perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
      !written) {
    return fail("Cannot make the installation identity " + platform::path_text(path) + ": " +
                written.error());
  }
  platform::sync_directory(path.parent_path());
  return identity;
}

unsigned rollout_bucket(std::string_view identity, std::string_view version) {
  std::string message(identity);
  message += '\n';
  message += version;
  const std::string digest = sha256_hex(message);
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = digest[i];
    number = number << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return static_cast<unsigned>(number % 100);
}

Result<bool> rollout_admits(const fs::path& executable, std::string_view version,
                            unsigned percent) {
  if (percent >= 100) return true;
  if (percent == 0) return false;
  auto identity = installation_identity(executable);
  if (!identity) return fail(identity.error());
  return rollout_bucket(*identity, version) < percent;
}

}  // namespace pos
