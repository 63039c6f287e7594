#include "mcp/mcp_session.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "demo/demo_store.hpp"
#include "mcp/base64.hpp"
#include "mcp/json_text.hpp"
#include "mcp/tools.hpp"

namespace pos::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

/// The version that added batches and removed them again in the next one.
constexpr std::string_view k_batch_version = "2025-03-26";
/// The versions that added tool annotations, and titles with structured tool output.
constexpr std::string_view k_annotations_version = "2025-03-26";
constexpr std::string_view k_structured_output_version = "2025-06-18";

/// The id of a response that answers no readable request.
constexpr std::string_view k_no_id = "null";

std::string to_line(const ordered_json& message) {
  // Texts from the input are valid UTF-8 (the parser checks); replacing invalid bytes
  // keeps any other from making the output invalid.
  return message.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

/// A response line. `id` is JSON text: the request's id as written, or "null".
std::string response(std::string_view id, std::string_view member, const ordered_json& body) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += id;
  line += ",\"";
  line += member;
  line += "\":";
  line += to_line(body);
  line += '}';
  return line;
}

std::string result_response(std::string_view id, const ordered_json& result) {
  return response(id, "result", result);
}

std::string error_response(std::string_view id, int code, std::string message,
                           ordered_json data = nullptr) {
  ordered_json error = ordered_json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  if (!data.is_null()) error["data"] = std::move(data);
  return response(id, "error", error);
}

/// JSON's white space only: such a line carries no message and gets no answer.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

/// Whether `version` is at least `since`; the versions are dates in ISO 8601 form, so
/// they compare as texts.
bool speaks_at_least(std::string_view version, std::string_view since) {
  return !version.empty() && version >= since;
}

/// Whether `version` is one that is named in every request instead of agreed on once.
bool is_modern(std::string_view version) {
  return std::find(k_modern_protocol_versions.begin(), k_modern_protocol_versions.end(), version) !=
         k_modern_protocol_versions.end();
}

/// The `_meta` object of a request's parameters, or nullptr.
const json* meta_of(const json* params) {
  if (params == nullptr || !params->is_object()) return nullptr;
  const auto meta = params->find("_meta");
  return meta != params->end() && meta->is_object() ? &*meta : nullptr;
}

/// A result of the versions without a handshake: `body`'s members after `resultType`,
/// then the server's name and version in `_meta`.
ordered_json modern_result(ordered_json body) {
  ordered_json result = ordered_json::object();
  result["resultType"] = "complete";
  for (auto& [key, value] : body.items()) result[key] = std::move(value);
  ordered_json& server = result["_meta"][std::string(k_server_info_key)];
  server["name"] = k_server_name;
  server["version"] = k_server_version;
  return result;
}

/// The cache hints of a list that is the same for every client.
void add_cache_hints(ordered_json& body) {
  body["ttlMs"] = k_cache_ttl_ms;
  body["cacheScope"] = "public";
}

ordered_json server_capabilities() {
  ordered_json capabilities = ordered_json::object();
  capabilities["tools"]["listChanged"] = false;
  return capabilities;
}

}  // namespace

McpSession::McpSession() : m_store(build_demo_store()) {}

McpSession::McpSession(StoreState store) : m_store(std::move(store)) {}

std::optional<std::string> McpSession::handle_line(std::string_view line) {
  if (is_blank(line)) return std::nullopt;
  try {
    // The parser takes a NUL byte for the end of the text, but JSON has no place for one.
    const bool has_nul = line.find('\0') != std::string_view::npos;
    const json message =
        has_nul ? json(json::value_t::discarded) : json::parse(line, nullptr, false);
    if (message.is_discarded()) return error_response(k_no_id, k_parse_error, "Parse error");
    return message.is_array() ? handle_batch(message, line) : handle_message(message, line, false);
  } catch (const std::exception&) {
    // Only a bug or exhausted memory gets here; the session goes on all the same.
    return error_response(k_no_id, k_internal_error, "Internal error");
  }
}

std::string McpSession::too_long_response(std::size_t max_line_bytes) {
  return error_response(
      k_no_id, k_invalid_request,
      "Invalid Request: message longer than " + std::to_string(max_line_bytes) + " bytes");
}

std::optional<std::string> McpSession::handle_batch(const json& batch, std::string_view text) {
  if (m_protocol_version != k_batch_version) {
    return error_response(k_no_id, k_invalid_request,
                          "Invalid Request: batches are not supported in this protocol version");
  }
  if (batch.empty()) return error_response(k_no_id, k_invalid_request, "Invalid Request");
  const std::vector<std::string_view> texts = element_texts(text);
  std::string responses;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (auto answer = handle_message(batch[i], i < texts.size() ? texts[i] : "", true)) {
      responses += responses.empty() ? '[' : ',';
      responses += *answer;
    }
  }
  // A batch of notifications alone is not answered at all.
  if (responses.empty()) return std::nullopt;
  responses += ']';
  return responses;
}

std::optional<std::string> McpSession::handle_message(const json& message, std::string_view text,
                                                      bool in_batch) {
  if (!message.is_object()) return error_response(k_no_id, k_invalid_request, "Invalid Request");
  const auto id_member = message.find("id");
  const bool has_id = id_member != message.end();
  const bool id_usable = has_id && (id_member->is_string() || id_member->is_number());
  // The id goes back exactly as it was written: a client matches the response by it.
  const std::string_view id =
      id_usable ? member_text(text, "id").value_or(k_no_id) : std::string_view(k_no_id);

  const auto method = message.find("method");
  if (method == message.end()) {
    // A response: the server sends no requests, so there is nothing to match it with, and
    // a response is never answered.
    if (has_id && (message.contains("result") || message.contains("error"))) {
      return std::nullopt;
    }
    return error_response(id, k_invalid_request, "Invalid Request");
  }
  const auto version = message.find("jsonrpc");
  const auto params = message.find("params");
  if ((has_id && !id_usable) || version == message.end() || *version != "2.0" ||
      !method->is_string() ||
      (params != message.end() && !params->is_object() && !params->is_array())) {
    return error_response(id, k_invalid_request, "Invalid Request");
  }
  // A notification is never answered: `notifications/initialized` needs nothing done,
  // and a cancellation always comes too late, as every request is answered in turn.
  if (!has_id) return std::nullopt;
  return handle_request(id, method->get_ref<const std::string&>(),
                        params != message.end() ? &*params : nullptr, in_batch);
}

std::string McpSession::handle_request(std::string_view id, const std::string& method,
                                       const json* params, bool in_batch) {
  if (method == "initialize") return initialize(id, params, in_batch);
  // A request that names its version, and discovery, which exists only without a
  // handshake, are served on their own, whatever a handshake agreed on.
  const json* meta = meta_of(params);
  if (method == "server/discover" || (meta != nullptr && meta->contains(k_protocol_version_key))) {
    return handle_modern(id, method, params);
  }
  if (method == "ping") return result_response(id, ordered_json::object());
  if (m_protocol_version.empty()) {
    return error_response(id, k_not_initialized, "Server not initialized");
  }
  if (method == "tools/list") return list_tools(id, params, m_protocol_version);
  if (method == "tools/call") return call_tool(id, params, m_protocol_version);
  return error_response(id, k_method_not_found, "Method not found: " + method);
}

std::string McpSession::handle_modern(std::string_view id, const std::string& method,
                                      const json* params) {
  const json* meta = meta_of(params);
  const json* version = nullptr;
  if (meta != nullptr) {
    const auto found = meta->find(k_protocol_version_key);
    if (found != meta->end() && found->is_string()) version = &*found;
  }
  if (version == nullptr) {
    return error_response(id, k_invalid_params,
                          "Invalid params: _meta must name the protocol version (" +
                              std::string(k_protocol_version_key) + ")");
  }
  const auto& requested = version->get_ref<const std::string&>();
  if (!is_modern(requested)) {
    ordered_json data = ordered_json::object();
    data["supported"] = k_modern_protocol_versions;
    data["requested"] = requested;
    return error_response(id, k_unsupported_protocol_version, "Unsupported protocol version",
                          std::move(data));
  }
  const auto capabilities = meta->find(k_client_capabilities_key);
  if (capabilities == meta->end() || !capabilities->is_object()) {
    return error_response(id, k_invalid_params,
                          "Invalid params: _meta must hold the client's capabilities (" +
                              std::string(k_client_capabilities_key) + ")");
  }
  if (method == "server/discover") {
    ordered_json body = ordered_json::object();
    body["supportedVersions"] = k_modern_protocol_versions;
    body["capabilities"] = server_capabilities();
    add_cache_hints(body);
    return result_response(id, modern_result(std::move(body)));
  }
  if (method == "tools/list") return list_tools(id, params, requested);
  if (method == "tools/call") return call_tool(id, params, requested);
  return error_response(id, k_method_not_found, "Method not found: " + method);
}

std::string McpSession::initialize(std::string_view id, const json* params, bool in_batch) {
  if (in_batch) {
    return error_response(id, k_invalid_request,
                          "Invalid Request: initialize cannot be part of a batch");
  }
  if (!m_protocol_version.empty()) {
    return error_response(id, k_invalid_request, "Invalid Request: already initialized");
  }
  const std::string* asked = nullptr;
  if (params != nullptr && params->is_object()) {
    const auto requested = params->find("protocolVersion");
    if (requested != params->end() && requested->is_string()) {
      asked = &requested->get_ref<const std::string&>();
    }
  }
  if (asked == nullptr) {
    return error_response(id, k_invalid_params, "Invalid params: protocolVersion must be a string");
  }
  // The client's version when the server speaks it, otherwise the newest the server has.
  const bool known = std::find(k_protocol_versions.begin(), k_protocol_versions.end(), *asked) !=
                     k_protocol_versions.end();
  m_protocol_version = known ? *asked : std::string(k_protocol_versions.front());

  ordered_json result = ordered_json::object();
  result["protocolVersion"] = m_protocol_version;
  result["capabilities"] = server_capabilities();
  result["serverInfo"]["name"] = k_server_name;
  result["serverInfo"]["version"] = k_server_version;
  return result_response(id, result);
}

std::string McpSession::list_tools(std::string_view id, const json* params,
                                   std::string_view version) const {
  // All tools fit on one page, so no cursor was ever handed out.
  if (params != nullptr && params->is_object() && params->contains("cursor")) {
    return error_response(id, k_invalid_params, "Invalid params: unknown cursor");
  }
  const bool annotations = speaks_at_least(version, k_annotations_version);
  const bool structured = speaks_at_least(version, k_structured_output_version);
  ordered_json tools = ordered_json::array();
  for (const ordered_json& definition : tool_definitions()) {
    ordered_json tool = ordered_json::object();
    tool["name"] = definition.at("name");
    if (structured) tool["title"] = definition.at("title");
    tool["description"] = definition.at("description");
    tool["inputSchema"] = definition.at("inputSchema");
    if (structured) tool["outputSchema"] = definition.at("outputSchema");
    if (annotations) tool["annotations"] = definition.at("annotations");
    tools.push_back(std::move(tool));
  }
  ordered_json result = ordered_json::object();
  result["tools"] = std::move(tools);
  if (!is_modern(version)) return result_response(id, result);
  add_cache_hints(result);
  return result_response(id, modern_result(std::move(result)));
}

std::string McpSession::call_tool(std::string_view id, const json* params,
                                  std::string_view version) {
  if (params == nullptr || !params->is_object()) {
    return error_response(id, k_invalid_params, "Invalid params: name must be a string");
  }
  const auto name = params->find("name");
  if (name == params->end() || !name->is_string()) {
    return error_response(id, k_invalid_params, "Invalid params: name must be a string");
  }
  const auto& tool_name = name->get_ref<const std::string&>();
  if (!is_tool(tool_name))
    return error_response(id, k_invalid_params, "Unknown tool: " + tool_name);
  const auto arguments = params->find("arguments");
  if (arguments != params->end() && !arguments->is_object()) {
    return error_response(id, k_invalid_params, "Invalid params: arguments must be an object");
  }
  static const json no_arguments = json::object();
  ToolResult outcome = mcp::call_tool(m_store, m_order_numbers, tool_name,
                                      arguments != params->end() ? *arguments : no_arguments);

  ordered_json result = ordered_json::object();
  ordered_json& text = result["content"][0];
  text["type"] = "text";
  text["text"] = std::move(outcome.text);
  if (!outcome.picture_png.empty()) {
    ordered_json& image = result["content"][1];
    image["type"] = "image";
    image["data"] = encode_base64(outcome.picture_png);
    image["mimeType"] = "image/png";
  }
  if (!outcome.is_error && speaks_at_least(version, k_structured_output_version)) {
    result["structuredContent"] = std::move(outcome.structured);
  }
  result["isError"] = outcome.is_error;
  if (!is_modern(version)) return result_response(id, result);
  return result_response(id, modern_result(std::move(result)));
}

}  // namespace pos::mcp
