#pragma once

#include <array>
#include <string_view>

// Who the tool server is: its name, its version and its tools, as the server reports them
// and as the terminal's `mcp` line announces them. Here beside the texts the programs
// share, so that the terminal names the server without depending on it.

namespace pos::mcp {

/// The server's name and version.
inline constexpr std::string_view k_server_name = "zenthoria_pos_mcp";
inline constexpr std::string_view k_server_version = "1.0.0";

/// The tools, in the order the server lists them and the terminal announces them.
inline constexpr std::array<std::string_view, 5> k_tool_names{
    "status", "scan_barcode", "checkout", "stock_valuation", "match_procurement"};

}  // namespace pos::mcp
