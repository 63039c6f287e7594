#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pos::mcp {

/// Checks `value` against `schema`, a JSON Schema that uses only the keywords `type`
/// (a name or a list of names), `properties`, `required`, `additionalProperties` (false), `items`,
/// `enum`, `minimum` and `exclusiveMinimum`; keywords that only describe (`description`, `default`,
/// `title`, `contentEncoding`) are skipped. Returns the first problem found as a phrase that names
/// where it is, with `path` as the name of `value` ("items[1].quantity must be a number"), or
/// nothing when `value` conforms.
std::optional<std::string> check_against_schema(const nlohmann::ordered_json& schema,
                                                const nlohmann::json& value,
                                                const std::string& path);

}  // namespace pos::mcp
