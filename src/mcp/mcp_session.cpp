#include "mcp/mcp_session.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "demo/demo_store.hpp"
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

ordered_json error_response(const ordered_json& id, int code, std::string message) {
  ordered_json response = ordered_json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  ordered_json& error = response["error"];
  error["code"] = code;
  error["message"] = std::move(message);
  return response;
}

ordered_json result_response(const ordered_json& id, ordered_json result) {
  ordered_json response = ordered_json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["result"] = std::move(result);
  return response;
}

std::string to_line(const ordered_json& message) {
  // Texts from the input are valid UTF-8 (the parser checks); replacing invalid bytes
  // keeps any other from making the output invalid.
  return message.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

/// A request id as it came: a string or a number (null when the message has none).
ordered_json copy_id(const json& id) {
  if (id.is_string()) return id.get_ref<const std::string&>();
  if (id.is_number_unsigned()) return id.get<std::uint64_t>();
  if (id.is_number_integer()) return id.get<std::int64_t>();
  if (id.is_number_float()) return id.get<double>();
  return nullptr;
}

/// JSON's white space only: such a line carries no message and gets no answer.
bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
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
    if (message.is_discarded()) {
      return to_line(error_response(nullptr, k_parse_error, "Parse error"));
    }
    const auto response =
        message.is_array() ? handle_batch(message) : handle_message(message, false);
    if (!response) return std::nullopt;
    return to_line(*response);
  } catch (const std::exception&) {
    // Only a bug or exhausted memory gets here; the session goes on all the same.
    return to_line(error_response(nullptr, k_internal_error, "Internal error"));
  }
}

std::string McpSession::too_long_response(std::size_t max_line_bytes) {
  return to_line(error_response(
      nullptr, k_invalid_request,
      "Invalid Request: message longer than " + std::to_string(max_line_bytes) + " bytes"));
}

bool McpSession::speaks_at_least(std::string_view version) const {
  // The versions are dates in ISO 8601 form, so they compare as texts.
  return !m_protocol_version.empty() && m_protocol_version >= version;
}

std::optional<ordered_json> McpSession::handle_batch(const json& batch) {
  if (m_protocol_version != k_batch_version) {
    return error_response(nullptr, k_invalid_request,
                          "Invalid Request: batches are not supported in this protocol version");
  }
  if (batch.empty()) return error_response(nullptr, k_invalid_request, "Invalid Request");
  ordered_json responses = ordered_json::array();
  for (const json& message : batch) {
    if (auto response = handle_message(message, true)) responses.push_back(std::move(*response));
  }
  // A batch of notifications alone is not answered at all.
  if (responses.empty()) return std::nullopt;
  return responses;
}

std::optional<ordered_json> McpSession::handle_message(const json& message, bool in_batch) {
  if (!message.is_object()) return error_response(nullptr, k_invalid_request, "Invalid Request");
  const auto id_member = message.find("id");
  const bool has_id = id_member != message.end();
  const bool id_usable = has_id && (id_member->is_string() || id_member->is_number());
  const ordered_json id = id_usable ? copy_id(*id_member) : ordered_json(nullptr);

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

ordered_json McpSession::handle_request(const ordered_json& id, const std::string& method,
                                        const json* params, bool in_batch) {
  if (method == "initialize") return initialize(id, params, in_batch);
  if (method == "ping") return result_response(id, ordered_json::object());
  if (m_protocol_version.empty()) {
    return error_response(id, k_not_initialized, "Server not initialized");
  }
  if (method == "tools/list") return list_tools(id, params);
  if (method == "tools/call") return call_tool(id, params);
  return error_response(id, k_method_not_found, "Method not found: " + method);
}

ordered_json McpSession::initialize(const ordered_json& id, const json* params, bool in_batch) {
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
  result["capabilities"]["tools"]["listChanged"] = false;
  result["serverInfo"]["name"] = k_server_name;
  result["serverInfo"]["version"] = k_server_version;
  return result_response(id, std::move(result));
}

ordered_json McpSession::list_tools(const ordered_json& id, const json* params) const {
  // All tools fit on one page, so no cursor was ever handed out.
  if (params != nullptr && params->is_object() && params->contains("cursor")) {
    return error_response(id, k_invalid_params, "Invalid params: unknown cursor");
  }
  const bool annotations = speaks_at_least(k_annotations_version);
  const bool structured = speaks_at_least(k_structured_output_version);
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
  return result_response(id, std::move(result));
}

ordered_json McpSession::call_tool(const ordered_json& id, const json* params) {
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
  ToolResult outcome =
      mcp::call_tool(m_store, tool_name, arguments != params->end() ? *arguments : no_arguments);

  ordered_json result = ordered_json::object();
  ordered_json& text = result["content"][0];
  text["type"] = "text";
  text["text"] = std::move(outcome.text);
  if (!outcome.is_error && speaks_at_least(k_structured_output_version)) {
    result["structuredContent"] = std::move(outcome.structured);
  }
  result["isError"] = outcome.is_error;
  return result_response(id, std::move(result));
}

}  // namespace pos::mcp
