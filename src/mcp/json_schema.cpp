#include "mcp/json_schema.hpp"

#include <cmath>
#include <string_view>

namespace pos::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

/// Whether `value` is of the JSON Schema type `type`. A number with no fraction counts
/// as an integer whatever its notation (80.0 is the integer 80).
bool has_type(const json& value, std::string_view type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "number") return value.is_number();
  if (type == "integer") {
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    const double number = value.get<double>();
    return std::isfinite(number) && std::trunc(number) == number;
  }
  if (type == "null") return value.is_null();
  return false;
}

std::string type_phrase(std::string_view type) {
  if (type == "object") return "an object";
  if (type == "array") return "an array";
  if (type == "integer") return "an integer";
  if (type == "null") return "null";
  return "a " + std::string(type);
}

/// Where a value sits in the arguments, built up only when a problem is reported: a
/// member name or an array index below the parent's place.
struct Place {
  const Place* parent = nullptr;
  std::string_view member;  ///< empty for an array element
  std::size_t index = 0;

  void append_to(std::string& out) const {
    if (parent != nullptr) parent->append_to(out);
    if (member.empty() && parent != nullptr) {
      out += '[' + std::to_string(index) + ']';
    } else if (!member.empty()) {
      if (!out.empty()) out += '.';
      out += member;
    }
  }
  std::string text() const {
    std::string out;
    append_to(out);
    return out.empty() ? "the arguments" : out;
  }
};

/// The values of an `enum` as a list for a message: "58, 80".
std::string listed(const ordered_json& values) {
  std::string out;
  for (const auto& value : values) {
    if (!out.empty()) out += ", ";
    out += value.dump();
  }
  return out;
}

bool equals_schema_value(const json& value, const ordered_json& allowed) {
  // The two JSON types cannot be compared directly; the enum values are scalars.
  if (allowed.is_string())
    return value.is_string() &&
           value.get_ref<const std::string&>() == allowed.get_ref<const std::string&>();
  if (allowed.is_number()) return value.is_number() && value.get<double>() == allowed.get<double>();
  if (allowed.is_boolean()) return value.is_boolean() && value.get<bool>() == allowed.get<bool>();
  return allowed.is_null() && value.is_null();
}

std::optional<std::string> check(const ordered_json& schema, const json& value,
                                 const Place& place) {
  if (const auto type = schema.find("type"); type != schema.end()) {
    // One type name, or a list of them of which the value must have one.
    bool matches = false;
    if (type->is_array()) {
      for (const auto& type_name : *type) {
        matches = matches || has_type(value, type_name.get_ref<const std::string&>());
      }
    } else {
      matches = has_type(value, type->get_ref<const std::string&>());
    }
    if (!matches) {
      std::string phrases;
      for (const auto& type_name : type->is_array() ? *type : ordered_json::array({*type})) {
        phrases +=
            (phrases.empty() ? "" : " or ") + type_phrase(type_name.get_ref<const std::string&>());
      }
      return place.text() + " must be " + phrases;
    }
  }
  if (const auto values = schema.find("enum"); values != schema.end()) {
    bool found = false;
    for (const auto& allowed : *values) found = found || equals_schema_value(value, allowed);
    if (!found) return place.text() + " must be one of " + listed(*values);
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    if (const auto bound = schema.find("minimum"); bound != schema.end()) {
      if (!(number >= bound->get<double>())) {
        return place.text() + " must be at least " + bound->dump();
      }
    }
    if (const auto bound = schema.find("exclusiveMinimum"); bound != schema.end()) {
      if (!(number > bound->get<double>())) {
        return place.text() + " must be greater than " + bound->dump();
      }
    }
  }
  if (value.is_object()) {
    if (const auto required = schema.find("required"); required != schema.end()) {
      for (const auto& member : *required) {
        const auto& member_name = member.get_ref<const std::string&>();
        if (!value.contains(member_name)) {
          return Place{&place, member_name}.text() + " is required";
        }
      }
    }
    const auto properties = schema.find("properties");
    const auto additional = schema.find("additionalProperties");
    const bool closed = additional != schema.end() && additional->is_boolean() && !*additional;
    for (const auto& [member_name, member] : value.items()) {
      const Place member_place{&place, member_name};
      const ordered_json* member_schema = nullptr;
      if (properties != schema.end()) {
        if (const auto found = properties->find(member_name); found != properties->end()) {
          member_schema = &*found;
        }
      }
      if (member_schema == nullptr) {
        if (closed) return member_place.text() + " is not a known argument";
        continue;
      }
      if (auto problem = check(*member_schema, member, member_place)) return problem;
    }
  }
  if (value.is_array()) {
    if (const auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto problem = check(*items, value[i], Place{&place, {}, i})) return problem;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_against_schema(const ordered_json& schema, const json& value,
                                                const std::string& path) {
  return check(schema, value, Place{nullptr, path});
}

}  // namespace pos::mcp
