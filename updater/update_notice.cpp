#include "updater/update_notice.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace pos {
namespace {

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
  if (const auto found = document.find("rollout_percent"); found != document.end()) {
    // Only a whole number written as one: 50.0 and 5e1 are refused like "50", so that no
    // slip in a hand-edited notice is read as some other share.
    const bool in_range = found->is_number_unsigned()
                              ? found->get<std::uint64_t>() <= 100
                              : found->is_number_integer() && found->get<std::int64_t>() >= 0 &&
                                    found->get<std::int64_t>() <= 100;
    if (!in_range) {
      return fail("Update notice member \"rollout_percent\" is not an integer from 0 to 100");
    }
    notice.rollout_percent = found->get<unsigned>();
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

}  // namespace pos
