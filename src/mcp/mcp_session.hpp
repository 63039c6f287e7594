#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/store.hpp"

namespace pos::mcp {

/// The server's name and version, as the terminal's `mcp` subcommand announces them.
inline constexpr std::string_view k_server_name = "zenthoria_pos_mcp";
inline constexpr std::string_view k_server_version = "1.0.0";

/// The Model Context Protocol versions the server speaks, newest first.
inline constexpr std::array<std::string_view, 4> k_protocol_versions{"2025-11-25", "2025-06-18",
                                                                     "2025-03-26", "2024-11-05"};

/// JSON-RPC 2.0 error codes: the protocol's own, and one of the range it leaves to
/// servers for a request that comes before `initialize`.
inline constexpr int k_parse_error = -32700;
inline constexpr int k_invalid_request = -32600;
inline constexpr int k_method_not_found = -32601;
inline constexpr int k_invalid_params = -32602;
inline constexpr int k_internal_error = -32603;
inline constexpr int k_not_initialized = -32002;

/// One Model Context Protocol session of the tool server: the lifecycle (`initialize`,
/// `notifications/initialized`, `ping`), `tools/list` and `tools/call`, over one
/// demonstration store that every tool call of the session shares, so that a checkout
/// shows in a later status or valuation. Each message is one line of JSON-RPC 2.0; every
/// request gets exactly one response line, a notification none. Requests other than
/// `initialize` and `ping` are refused until `initialize` has been answered. Batches
/// (JSON arrays) are answered only in a session that negotiated "2025-03-26", the one
/// version that has them; elsewhere they are an invalid request. Not thread-safe: one
/// reader.
class McpSession {
 public:
  /// A session over a freshly built demonstration store.
  McpSession();
  /// A session over `store`.
  explicit McpSession(StoreState store);

  /// Answers one message, given as its line without the line feed: the response line
  /// (without a line feed), or nothing for a notification, a response to the server or
  /// a blank line. Never fails: every fault becomes a JSON-RPC error response.
  std::optional<std::string> handle_line(std::string_view line);

  /// The response to a line longer than `max_line_bytes`, which is refused unread: an
  /// invalid request without an id.
  static std::string too_long_response(std::size_t max_line_bytes);

  /// The protocol version agreed on by `initialize`; empty before it.
  const std::string& protocol_version() const { return m_protocol_version; }

  /// The session's store.
  const StoreState& store() const { return m_store; }

 private:
  std::optional<nlohmann::ordered_json> handle_message(const nlohmann::json& message,
                                                       bool in_batch);
  std::optional<nlohmann::ordered_json> handle_batch(const nlohmann::json& batch);
  nlohmann::ordered_json handle_request(const nlohmann::ordered_json& id, const std::string& method,
                                        const nlohmann::json* params, bool in_batch);
  nlohmann::ordered_json initialize(const nlohmann::ordered_json& id, const nlohmann::json* params,
                                    bool in_batch);
  nlohmann::ordered_json list_tools(const nlohmann::ordered_json& id,
                                    const nlohmann::json* params) const;
  nlohmann::ordered_json call_tool(const nlohmann::ordered_json& id, const nlohmann::json* params);
  bool speaks_at_least(std::string_view version) const;

  StoreState m_store;
  std::string m_protocol_version;
};

}  // namespace pos::mcp
