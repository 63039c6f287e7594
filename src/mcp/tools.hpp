#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/checkout.hpp"
#include "lib/store.hpp"

namespace pos::mcp {

/// What one tool call gives back: the report text and the structured result (an object
/// that conforms to the tool's output schema) and, for a sale, a PNG picture of its
/// receipt as the printer would print it; or, when `is_error`, the failure message as the
/// text, a null structured result and no picture.
// The JSON value's destructor allocates to free nested values without recursion; running
// out of memory there ends the program, as it does anywhere else.
struct ToolResult {  // NOLINT(bugprone-exception-escape)
  bool is_error = false;
  std::string text;
  nlohmann::ordered_json structured;
  std::string picture_png;  ///< empty: no picture
};

/// The tools, in the order the terminal announces them ("status", "scan_barcode",
/// "checkout", "stock_valuation", "match_procurement"): an array of objects with
/// `name`, `title`, `description`, `inputSchema`, `outputSchema` and `annotations`.
const nlohmann::ordered_json& tool_definitions();

/// Whether `name` is the name of a tool.
bool is_tool(std::string_view name);

/// Runs the tool `name` (one of the tools) with `arguments` (an object) against `store`;
/// a sale takes its order number from `order_numbers`, the numbers of the session.
/// Arguments that do not conform to the tool's input schema give an error result
/// ("Invalid arguments: {problem}"), and so does a failed operation, with the system's
/// own message; only a successful checkout changes `store` and `order_numbers`.
ToolResult call_tool(StoreState& store, OrderNumbers& order_numbers, std::string_view name,
                     const nlohmann::json& arguments);

}  // namespace pos::mcp
