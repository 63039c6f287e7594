#include "updater/update_installer.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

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

// The UTF-8 forms of the characters with the Unicode White_Space property.
constexpr std::string_view k_white_space[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::string_view trim_white_space(std::string_view text) {
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view space : k_white_space) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

// An optional "+" and one or more ASCII digits, within 64 bits; anything else reads as
// nothing.
std::optional<std::uint64_t> read_version_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  version = trim_white_space(version);
  while (version.starts_with('v')) version.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = version.find('.');
    if (auto number = read_version_number(version.substr(0, dot))) numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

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

// Rejects a member name that appears twice in one object, at any depth.
class DuplicateMemberCheck {
 public:
  bool operator()(int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      m_open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!m_open_objects.empty()) m_open_objects.pop_back();
    } else if (event == Event::key && !m_open_objects.empty()) {
      if (!m_open_objects.back().insert(parsed.get<std::string>()).second) {
        m_duplicate = parsed.get<std::string>();
      }
    }
    return true;
  }
  const std::optional<std::string>& duplicate() const { return m_duplicate; }

 private:
  std::vector<std::set<std::string>> m_open_objects;
  std::optional<std::string> m_duplicate;
};

Result<UpdateMetadata> read_notice(std::string_view json_text) {
  using nlohmann::json;
  auto check = std::make_shared<DuplicateMemberCheck>();
  const json document = json::parse(
      json_text,
      [check](int depth, json::parse_event_t event, json& parsed) {
        return (*check)(depth, event, parsed);
      },
      /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail("Update notice is not valid JSON");
  if (check->duplicate()) {
    return fail("Update notice repeats member \"" + *check->duplicate() + "\"");
  }
  if (!document.is_object()) return fail("Update notice is not a JSON object");

  UpdateMetadata notice;
  const auto required_text = [&](const char* name, std::string& field) -> Result<void> {
    const auto found = document.find(name);
    if (found == document.end()) return fail(std::string("Update notice lacks \"") + name + "\"");
    if (!found->is_string()) {
      return fail(std::string("Update notice member \"") + name + "\" is not a string");
    }
    field = found->get<std::string>();
    return {};
  };
  if (auto r = required_text("version_available", notice.version_available); !r)
    return fail(r.error());
  if (auto r = required_text("download_url", notice.download_url); !r) return fail(r.error());
  if (auto r = required_text("sha256", notice.sha256); !r) return fail(r.error());

  if (const auto found = document.find("mandatory"); found != document.end()) {
    if (!found->is_boolean()) return fail("Update notice member \"mandatory\" is not a boolean");
    notice.mandatory = found->get<bool>();
  }
  if (const auto found = document.find("signature_hex"); found != document.end()) {
    if (found->is_string()) {
      notice.signature_hex = found->get<std::string>();
    } else if (!found->is_null()) {
      return fail("Update notice member \"signature_hex\" is neither a string nor null");
    }
  }
  return notice;
}

}  // namespace

Result<UpdateMetadata> parse_update_notice(std::string_view json_text) {
  try {
    return read_notice(json_text);
  } catch (const std::exception& error) {
    return fail(std::string("Update notice could not be read: ") + error.what());
  }
}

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

bool is_newer_version(std::string_view current, std::string_view available) {
  const std::vector<std::uint64_t> have = version_numbers(current);
  const std::vector<std::uint64_t> offered = version_numbers(available);
  const std::size_t positions = std::max(have.size(), offered.size());
  for (std::size_t i = 0; i < positions; ++i) {
    const std::uint64_t a = i < have.size() ? have[i] : 0;
    const std::uint64_t b = i < offered.size() ? offered[i] : 0;
    if (a != b) return b > a;
  }
  return false;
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
