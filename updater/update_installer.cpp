#include "updater/update_installer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/text_util.hpp"
#include "platform/platform.hpp"
#include "runtime/runtime.hpp"
#include "updater/executable_swap.hpp"
#include "updater/install_lock.hpp"
#include "updater/signature.hpp"
#include "updater/update_lines.hpp"

#ifndef POS_UPDATE_VERIFY_KEY_HEX
#error "POS_UPDATE_VERIFY_KEY_HEX must be set by the build (CMake cache UPDATE_VERIFY_KEY_HEX)"
#endif

namespace pos {

const std::string_view UPDATE_VERIFY_KEY_HEX = POS_UPDATE_VERIFY_KEY_HEX;

namespace {

// The cap as the messages name it: whole mebibytes, written "MB".
constexpr std::uint64_t k_mebibyte = 1'048'576;
static_assert(MAX_UPDATE_BYTES % k_mebibyte == 0, "the messages name the cap in whole MB");
std::string cap_text() { return std::to_string(MAX_UPDATE_BYTES / k_mebibyte) + " MB"; }

// The download: the URL rule, then the body into memory under the cap.
Result<std::string> download_payload(const UpdateContext& context, const UpdateMetadata& notice) {
  if (!http::is_allowed_download_url(notice.download_url)) {
    return fail("Insecure download URL rejected. OTA updates must be downloaded over HTTPS: " +
                notice.download_url);
  }
  print_update_progress("Securely downloading update binary v" + notice.version_available +
                        " from " + notice.download_url);

  auto response = context.download_client.get(notice.download_url);
  if (!response) return fail("Failed to send update download request");
  if (response->status() < 200 || response->status() > 299) {
    return fail("Update server returned HTTP error: " + http::status_text(response->status()));
  }
  http::Body body = http::read_body(*response, MAX_UPDATE_BYTES);
  switch (body.fault) {
    case http::BodyFault::None:
      return std::move(body.bytes);
    case http::BodyFault::StatedTooLarge:
      return fail("Update payload exceeds maximum allowed limit (" + cap_text() + ")");
    case http::BodyFault::TooLarge:
      return fail("Update binary download exceeded " + cap_text() +
                  " safety threshold. Download aborted.");
    case http::BodyFault::ReadFailed:
      break;
  }
  return fail("Error reading response chunk");
}

// Offline delivery: the payload from a file (a USB stick, say) under the same cap.
Result<std::string> read_payload_file(const UpdateMetadata& notice,
                                      const std::filesystem::path& file) {
  print_update_progress("Reading update binary v" + notice.version_available + " from " +
                        platform::path_text(file));
  auto payload = platform::read_file_limited(file, MAX_UPDATE_BYTES);
  if (!payload) return fail("Failed to read update payload file: " + payload.error());
  if (!*payload) return fail("Update payload exceeds maximum allowed limit (" + cap_text() + ")");
  return std::move(**payload);
}

// The checks between the download and the swap: the digest, the signature over the
// digest text, and the version the payload itself carries. The signature covers only the
// digest, so without the last check an old, genuinely signed build could be announced
// under a higher version and installed: a downgrade.
Result<void> verify_payload(const UpdateContext& context, const UpdateMetadata& notice,
                            std::string_view payload) {
  const std::string digest = sha256_hex(payload);
  if (!equal_ignoring_ascii_case(digest, trim_white_space(notice.sha256))) {
    return fail("Cryptographic integrity mismatch! Expected SHA-256: " + notice.sha256 +
                ", Computed: " + digest);
  }
  if (!notice.signature_hex) {
    return fail("[OTA SECURITY] CRITICAL: Update v" + notice.version_available +
                " rejected — Ed25519 signature absent. All OTA binaries MUST carry a "
                "server-signed Ed25519 signature. Unsigned binary discarded.");
  }
  // The signature covers the digest text exactly as the notice carried it.
  if (!verify_ed25519_hex(context.verify_key_hex, notice.sha256, *notice.signature_hex)) {
    return fail(
        "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected and "
        "discarded. Possible supply-chain tampering detected.");
  }
  const std::optional<std::string> carried = find_embedded_version(payload);
  if (!carried) {
    return fail("[OTA SECURITY] Update v" + notice.version_available +
                " rejected — the binary carries no embedded version. Possible downgrade "
                "attack. Binary discarded.");
  }
  if (is_newer_version(*carried, notice.version_available) ||
      is_newer_version(notice.version_available, *carried)) {
    return fail("[OTA SECURITY] Update v" + notice.version_available +
                " rejected — the binary carries version v" + *carried +
                ", not the announced one. Possible downgrade attack. Binary discarded.");
  }
  if (!is_newer_version(context.current_version, *carried)) {
    return fail("[OTA SECURITY] Update v" + notice.version_available +
                " rejected — the binary's version v" + *carried + " is not newer than current v" +
                context.current_version + ". Binary discarded.");
  }
  return {};
}

// Everything an install checks before it writes anything: the version, the download (or
// the payload file), the digest, the signature and the version the payload carries.
// Returns the verified payload.
Result<std::string> fetch_and_verify(const UpdateContext& context, const UpdateMetadata& notice,
                                     const std::optional<std::filesystem::path>& payload_file) {
  if (!is_newer_version(context.current_version, notice.version_available)) {
    return fail("Available version '" + notice.version_available + "' is not newer than current '" +
                context.current_version + "'");
  }
  auto payload =
      payload_file ? read_payload_file(notice, *payload_file) : download_payload(context, notice);
  if (!payload) return payload;
  if (auto verified = verify_payload(context, notice, *payload); !verified) {
    return fail(verified.error());
  }
  return payload;
}

}  // namespace

bool AttemptedVersions::insert(const std::string& version) {
  const std::lock_guard<std::mutex> hold(m_lock);
  return m_versions.insert(version).second;
}

bool AttemptedVersions::contains(const std::string& version) const {
  const std::lock_guard<std::mutex> hold(m_lock);
  return m_versions.contains(version);
}

std::shared_ptr<UpdateContext> create_update_context() {
  return create_update_context(UpdateSettings{});
}

std::shared_ptr<UpdateContext> create_update_context(UpdateSettings settings) {
  // Built field by field: the context holds a mutex, so it is neither copied nor moved.
  auto context = std::make_shared<UpdateContext>();
  context->current_version = std::move(settings.current_version);
  context->download_client = http::Client(std::move(settings.download_client));
  context->verify_key_hex = std::move(settings.verify_key_hex);
  context->executable_path = std::move(settings.executable_path);
  context->start_up_trial = settings.start_up_trial;
  context->check_staged = std::move(settings.check_staged);
  return context;
}

bool accept_update_notice(UpdateContext& context, const UpdateMetadata& notice) {
  if (!is_newer_version(context.current_version, notice.version_available)) return false;
  if (!context.attempted_versions.insert(notice.version_available)) return false;
  print_update_progress("New version available: v" + notice.version_available + " (Current: v" +
                        context.current_version +
                        ") | Mandatory: " + (notice.mandatory ? "true" : "false"));
  return true;
}

void handle_update_notice(const std::shared_ptr<UpdateContext>& context, UpdateMetadata notice) {
  if (!accept_update_notice(*context, notice)) return;
  const bool started =
      runtime::spawn([context, owned = std::move(notice)] { run_update(context, owned); });
  if (!started) {
    print_update_failure("Background download failed: no background worker could be started");
  }
}

SwapTarget install_target(const UpdateContext& context) {
  if (!context.executable_path) return running_executable_target();
  SwapTarget target;
  target.executable = *context.executable_path;
  return target;
}

bool install_update(const UpdateContext& context, const UpdateMetadata& notice,
                    const std::optional<std::filesystem::path>& payload_file,
                    std::string* failure) {
  auto payload = fetch_and_verify(context, notice, payload_file);
  if (!payload) {
    print_update_failure("Background download failed: " + payload.error());
    if (failure != nullptr) *failure = "Background download failed: " + payload.error();
    return false;
  }
  print_update_progress("SHA-256 integrity verified successfully for v" + notice.version_available +
                        " (" + std::to_string(payload->size()) + " bytes)");
  SwapTarget target = install_target(context);
  if (context.start_up_trial) target.trial_version = notice.version_available;
  target.check_staged = context.check_staged;
  std::string cause;
  if (auto swapped = apply_binary_swap_to(*payload, notice.sha256, target, &cause); !swapped) {
    // The terminal's own install shows only the message; the update program, whose
    // operator can free the disk or the file, adds the system's cause.
    const std::string shown =
        context.start_up_trial && !cause.empty() && swapped.error().find(cause) == std::string::npos
            ? swapped.error() + ": " + cause
            : swapped.error();
    print_update_failure("Failed to apply binary swap: " + shown);
    if (failure != nullptr) *failure = "Failed to apply binary swap: " + shown;
    return false;
  }
  return true;
}

void run_update(const std::shared_ptr<UpdateContext>& context, const UpdateMetadata& notice) {
  context->attempted_versions.insert(notice.version_available);
  // One install into a folder at a time, across processes. Without a known executable
  // there is nothing to lock; the swap then reports that it cannot find it.
  std::optional<InstallLock> lock;
  if (const SwapTarget target = install_target(*context); target.executable) {
    auto taken = lock_install(*target.executable);
    if (!taken) {
      print_update_failure("Update not started: " + taken.error());
      return;
    }
    lock.emplace(std::move(*taken));
  }
  install_update(*context, notice);
}

}  // namespace pos
