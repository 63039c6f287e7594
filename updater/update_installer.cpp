#include "updater/update_installer.hpp"

#include <algorithm>
#include <utility>

#include "common/text_util.hpp"
#include "platform/platform.hpp"
#include "runtime/runtime.hpp"
#include "updater/executable_swap.hpp"
#include "updater/signature.hpp"

#ifndef POS_UPDATE_VERIFY_KEY_HEX
#error "POS_UPDATE_VERIFY_KEY_HEX must be set by the build (CMake cache UPDATE_VERIFY_KEY_HEX)"
#endif

namespace pos {

const std::string_view UPDATE_VERIFY_KEY_HEX = POS_UPDATE_VERIFY_KEY_HEX;

namespace {

// The status as "{code} {reason}", e.g. "404 Not Found" or "599 <unknown status code>".
std::string status_text(long status) {
  const std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// Steps of the install up to and including the signature check; returns the verified
// payload. Nothing is written to disk here.
Result<std::string> download_and_verify(const UpdateContext& context,
                                        const UpdateMetadata& notice) {
  if (!is_newer_version(context.current_version, notice.version_available)) {
    return fail("Available version '" + notice.version_available + "' is not newer than current '" +
                context.current_version + "'");
  }
  if (!http::is_allowed_download_url(notice.download_url)) {
    return fail("Insecure download URL rejected. OTA updates must be downloaded over HTTPS: " +
                notice.download_url);
  }
  platform::write_stdout("[OTA UPDATER] Securely downloading update binary v" +
                         notice.version_available + " from " + notice.download_url + "\n");

  auto response = context.download_client.get(notice.download_url);
  if (!response) return fail("Failed to send update download request");
  if (response->status() < 200 || response->status() > 299) {
    return fail("Update server returned HTTP error: " + status_text(response->status()));
  }
  if (auto stated = response->content_length(); stated && *stated > MAX_UPDATE_BYTES) {
    return fail("Update payload exceeds maximum allowed limit (150 MB)");
  }

  // The buffer grows with the chunks as they arrive; a chunk that would take it past the
  // cap is not appended.
  std::string payload;
  std::string chunk;
  while (true) {
    auto more = response->read_chunk(chunk);
    if (!more) return fail("Error reading response chunk");
    if (!*more) break;
    if (payload.size() + chunk.size() > MAX_UPDATE_BYTES) {
      return fail("Update binary download exceeded 150 MB safety threshold. Download aborted.");
    }
    // Grow by doubling, but never to a capacity beyond the cap itself.
    if (payload.capacity() < payload.size() + chunk.size()) {
      payload.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
          MAX_UPDATE_BYTES, std::max(payload.size() + chunk.size(), 2 * payload.capacity()))));
    }
    payload.append(chunk);
  }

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
  return context;
}

bool accept_update_notice(UpdateContext& context, const UpdateMetadata& notice) {
  if (!is_newer_version(context.current_version, notice.version_available)) return false;
  if (!context.attempted_versions.insert(notice.version_available)) return false;
  platform::write_stdout("[OTA UPDATER] New version available: v" + notice.version_available +
                         " (Current: v" + context.current_version +
                         ") | Mandatory: " + (notice.mandatory ? "true" : "false") + "\n");
  return true;
}

void handle_update_notice(const std::shared_ptr<UpdateContext>& context, UpdateMetadata notice) {
  if (!accept_update_notice(*context, notice)) return;
  const bool started =
      runtime::spawn([context, owned = std::move(notice)] { run_update(context, owned); });
  if (!started) {
    platform::write_stderr(
        "[OTA UPDATER] Background download failed: no background worker could be started\n");
  }
}

void run_update(const std::shared_ptr<UpdateContext>& context, const UpdateMetadata& notice) {
  context->attempted_versions.insert(notice.version_available);
  auto payload = download_and_verify(*context, notice);
  if (!payload) {
    platform::write_stderr("[OTA UPDATER] Background download failed: " + payload.error() + "\n");
    return;
  }
  platform::write_stdout("[OTA UPDATER] SHA-256 integrity verified successfully for v" +
                         notice.version_available + " (" + std::to_string(payload->size()) +
                         " bytes)\n");
  SwapTarget target = context->executable_path
                          ? SwapTarget{*context->executable_path, &platform::rename_replacing}
                          : running_executable_target();
  if (auto swapped = apply_binary_swap_to(*payload, notice.sha256, target); !swapped) {
    platform::write_stderr("[OTA UPDATER] Failed to apply binary swap: " + swapped.error() + "\n");
  }
}

}  // namespace pos
