#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/tool_server_identity.hpp"
#include "lib/checkout.hpp"
#include "lib/store.hpp"

namespace pos::mcp {

/// The Model Context Protocol versions the server agrees on in an `initialize`
/// handshake, newest first.
inline constexpr std::array<std::string_view, 4> k_protocol_versions{"2025-11-25", "2025-06-18",
                                                                     "2025-03-26", "2024-11-05"};

/// The versions without a handshake that the server speaks, newest first: a request names
/// one of them in its `_meta` and is served on its own.
inline constexpr std::array<std::string_view, 1> k_modern_protocol_versions{"2026-07-28"};

/// The `_meta` keys of a request that carry its protocol version and the client's
/// capabilities, and the key of a result's `_meta` that names the server.
inline constexpr std::string_view k_protocol_version_key =
    "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view k_client_capabilities_key =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view k_server_info_key = "io.modelcontextprotocol/serverInfo";

/// How long a client may keep the results of `server/discover` and `tools/list`, in
/// milliseconds: the server's tools and capabilities never change while it runs.
inline constexpr std::int64_t k_cache_ttl_ms = 3600000;

/// JSON-RPC 2.0 error codes: the protocol's own; one of the range it leaves to servers,
/// for a request that comes before `initialize`; and the one of the versions without a
/// handshake for a version the server does not speak.
inline constexpr int k_parse_error = -32700;
inline constexpr int k_invalid_request = -32600;
inline constexpr int k_method_not_found = -32601;
inline constexpr int k_invalid_params = -32602;
inline constexpr int k_internal_error = -32603;
inline constexpr int k_not_initialized = -32002;
inline constexpr int k_unsupported_protocol_version = -32022;

/// One Model Context Protocol session of the tool server over one demonstration store
/// that every tool call of the session shares, so that a checkout shows in a later status
/// or valuation, and whose sales get ever greater order numbers. Each message is one line
/// of JSON-RPC 2.0; every request gets exactly one response line, a notification none,
/// and every response carries its request's id exactly as the request wrote it.
///
/// Two kinds of request are served side by side, in any order:
/// - A request that names its protocol version in `params._meta`, and every
///   `server/discover`, is served on its own by that version (one of
///   k_modern_protocol_versions): `server/discover`, `tools/list` and `tools/call`, with
///   results that carry `resultType`, the server's name in `_meta`, and cache hints on
///   the lists.
/// - Any other request follows the version agreed on by `initialize` (one of
///   k_protocol_versions): `initialize`, `ping`, `tools/list` and `tools/call`; requests
///   other than `initialize` and `ping` are refused until `initialize` has been answered.
///   Batches (JSON arrays) are answered only after "2025-03-26" was agreed on, the one
///   version that has them; elsewhere they are an invalid request.
///
/// Not thread-safe: one reader.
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
  std::optional<std::string> handle_message(const nlohmann::json& message, std::string_view text,
                                            bool in_batch);
  std::optional<std::string> handle_batch(const nlohmann::json& batch, std::string_view text);
  std::string handle_request(std::string_view id, const std::string& method,
                             const nlohmann::json* params, bool in_batch);
  std::string handle_modern(std::string_view id, const std::string& method,
                            const nlohmann::json* params);
  std::string initialize(std::string_view id, const nlohmann::json* params, bool in_batch);
  std::string list_tools(std::string_view id, const nlohmann::json* params,
                         std::string_view version) const;
  std::string call_tool(std::string_view id, const nlohmann::json* params,
                        std::string_view version);

  StoreState m_store;
  OrderNumbers m_order_numbers;
  std::string m_protocol_version;
};

}  // namespace pos::mcp
