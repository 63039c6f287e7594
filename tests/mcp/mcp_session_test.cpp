// The message handler: requests and the exact response lines, one session per case.

#include "mcp/mcp_session.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "demo/demo_store.hpp"
#include "mcp/line_buffer.hpp"
#include "mcp/tools.hpp"

namespace pos::mcp {
namespace {

using nlohmann::json;

/// One line to the session and the line it must answer ("" for no answer).
struct Exchange {
  std::string line;
  std::string response;
};

/// Plays the exchanges in order through one new session, each answer checked.
void replay(const std::vector<Exchange>& exchanges) {
  McpSession session;
  for (const auto& exchange : exchanges) {
    SCOPED_TRACE(exchange.line);
    const auto response = session.handle_line(exchange.line);
    EXPECT_EQ(response.value_or(""), exchange.response);
  }
}

std::string initialize(const std::string& version) {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
         version + R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
}

std::string initialized(const std::string& version) {
  return R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":")" + version +
         R"(","capabilities":{"tools":{"listChanged":false}},)"
         R"("serverInfo":{"name":"zenthoria_pos_mcp","version":"1.0.0"}}})";
}

std::string call(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
         "}}";
}

std::string error(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
         R"(,"message":")" + message + R"("}})";
}

std::string tool_error(int id, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"result":{"content":[{"type":"text","text":")" + message + R"("}],"isError":true}})";
}

const std::string k_notification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string k_match_text =
    R"(\n⚖️ Executing 3-Way Procurement Reconciliation (PO vs GRN vs Vendor Bill)...\n)"
    R"( Match Status    : PERFECT 3-WAY MATCH ✅\n Approved Payout : INR 28000.00\n)"
    R"( Discrepancies   : 0\n)";
const std::string k_match_structured =
    R"({"po_id":"PO-9001","grn_id":"GRN-9001","bill_id":"BILL-9001",)"
    R"("is_approved_for_payment":true,"approved_payout":28000.0,"discrepancies":[]})";

TEST(McpSessionTest, RequestsAndTheirExactResponses) {
  const struct {
    const char* name;
    std::vector<Exchange> exchanges;
  } cases[] = {
      {"lifecycle",
       {{initialize("2025-06-18"), initialized("2025-06-18")},
        {k_notification, ""},
        {R"({"jsonrpc":"2.0","id":"p-1","method":"ping"})",
         R"({"jsonrpc":"2.0","id":"p-1","result":{}})"},
        {call(7, "match_procurement", "{}"),
         R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":")" + k_match_text +
             R"("}],"structuredContent":)" + k_match_structured + R"(,"isError":false}})"}}},
      {"versions the server speaks are answered with themselves",
       {{initialize("2024-11-05"), initialized("2024-11-05")}}},
      {"an unknown version gets the newest",
       {{initialize("2099-01-01"), initialized("2025-11-25")}}},
      {"before initialize only ping",
       {{R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
         error("1", k_not_initialized, "Server not initialized")},
        {call(2, "status", "{}"), error("2", k_not_initialized, "Server not initialized")},
        {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{}})",
         R"({"jsonrpc":"2.0","id":3,"result":{}})"},
        {k_notification, ""},
        {initialize("2025-03-26"), initialized("2025-03-26")}}},
      {"initialize faults",
       {{R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
         error("1", k_invalid_params, "Invalid params: protocolVersion must be a string")},
        {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":2025}})",
         error("2", k_invalid_params, "Invalid params: protocolVersion must be a string")},
        {initialize("2025-06-18"), initialized("2025-06-18")},
        {initialize("2025-06-18"),
         error("0", k_invalid_request, "Invalid Request: already initialized")}}},
      {"not JSON-RPC",
       {{"{", error("null", k_parse_error, "Parse error")},
        {"\"\xff\"", error("null", k_parse_error, "Parse error")},
        // A raw NUL byte has no place in JSON text, after a message neither.
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + std::string(1, '\0'),
         error("null", k_parse_error, "Parse error")},
        {" \t\r", ""},
        {"5", error("null", k_invalid_request, "Invalid Request")},
        {"[]", error("null", k_invalid_request,
                     "Invalid Request: batches are not supported in this protocol version")},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
         error("1", k_invalid_request, "Invalid Request")},
        {R"({"id":1,"method":"ping"})", error("1", k_invalid_request, "Invalid Request")},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         error("null", k_invalid_request, "Invalid Request")},
        {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})",
         error("null", k_invalid_request, "Invalid Request")},
        {R"({"jsonrpc":"2.0","id":1.5,"method":5})",
         error("1.5", k_invalid_request, "Invalid Request")},
        {R"({"jsonrpc":"2.0","id":"x","method":"ping","params":"all"})",
         error("\"x\"", k_invalid_request, "Invalid Request")},
        {R"({"jsonrpc":"2.0","id":1})", error("1", k_invalid_request, "Invalid Request")},
        {R"({"jsonrpc":"2.0","method":5})", error("null", k_invalid_request, "Invalid Request")},
        // Responses and valid notifications are never answered, known or not.
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", ""},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"no"}})", ""},
        {R"({"jsonrpc":"2.0","method":"no/such/method","params":{"x":1}})", ""}}},
      {"methods and tool calls that do not fit",
       {{initialize("2025-06-18"), initialized("2025-06-18")},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
         error("1", k_method_not_found, "Method not found: resources/list")},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"2"}})",
         error("2", k_invalid_params, "Invalid params: unknown cursor")},
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})",
         error("3", k_invalid_params, "Invalid params: name must be a string")},
        {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":5}})",
         error("4", k_invalid_params, "Invalid params: name must be a string")},
        {call(5, "refund", "{}"), error("5", k_invalid_params, "Unknown tool: refund")},
        {call(6, "status", "[]"),
         error("6", k_invalid_params, "Invalid params: arguments must be an object")},
        {call(7, "scan_barcode", R"({"barcode":"8901234567897"})"),
         tool_error(7, "Invalid barcode checksum: 8901234567897")},
        {call(8, "checkout", R"({"items":[{"barcode":"123"}]})"),
         tool_error(8, "SKU not found for barcode: 123")},
        {call(9, "stock_valuation", R"({"warehouse":"wh-main-01"})"),
         tool_error(9, "No active inventory found for SKU-BASMATI-5KG in wh-main-01.")},
        {call(10, "checkout", R"({"items":"8901030383458"})"),
         tool_error(10, "Invalid arguments: items must be an array")},
        // Without arguments a tool gets none; the session goes on after every fault.
        {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"scan_barcode"}})",
         tool_error(11, "Invalid arguments: barcode is required")},
        {R"({"jsonrpc":"2.0","id":12,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":12,"result":{}})"}}},
      {"versions before structured output get the text alone",
       {{initialize("2024-11-05"), initialized("2024-11-05")},
        {call(1, "match_procurement", "{}"),
         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":")" + k_match_text +
             R"("}],"isError":false}})"}}},
      {"batches in the version that has them",
       {{initialize("2025-03-26"), initialized("2025-03-26")},
        {"[" + k_notification + "," + R"({"jsonrpc":"2.0","id":1,"method":"ping"},5,)" +
             initialize("2025-03-26") + "]",
         std::string(R"([{"jsonrpc":"2.0","id":1,"result":{}},)") +
             error("null", k_invalid_request, "Invalid Request") + "," +
             error("0", k_invalid_request,
                   "Invalid Request: initialize cannot be part of a batch") +
             "]"},
        {"[" + k_notification + "]", ""},
        {"[]", error("null", k_invalid_request, "Invalid Request")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replay(c.exchanges);
  }
}

// Every id comes back exactly as the request wrote it, whatever JSON reads it as.
TEST(McpSessionTest, IdsComeBackAsWritten) {
  const struct {
    const char* name;
    std::string line;
    std::string response;
  } cases[] = {
      {"an integer beyond 64 bits",
       R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":18446744073709551616,"result":{}})"},
      {"the largest 64-bit integers",
       R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})"},
      {"below the smallest", R"({"jsonrpc":"2.0","id":-9223372036854775809,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":-9223372036854775809,"result":{}})"},
      {"a long integer", R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})"},
      {"a whole number with a fraction", R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1.0,"result":{}})"},
      {"a fraction", R"({"jsonrpc":"2.0","id":0.1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":0.1,"result":{}})"},
      {"exponents", R"({"jsonrpc":"2.0","id":1e2,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1e2,"result":{}})"},
      {"exponents with sign and capital", R"({"jsonrpc":"2.0","id":-2.50E-3,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":-2.50E-3,"result":{}})"},
      {"negative zero", R"({"jsonrpc":"2.0","id":-0,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":-0,"result":{}})"},
      {"a string with escapes",
       R"({"jsonrpc":"2.0","id":"a\"b\\c\/d\u00e9\ud83d\ude00\n\t","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"a\"b\\c\/d\u00e9\ud83d\ude00\n\t","result":{}})"},
      {"a string of UTF-8",
       "{\"jsonrpc\":\"2.0\",\"id\":\"\xe0\xa4\xa8\xe0\xa4\xae\",\"method\":\"ping\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":\"\xe0\xa4\xa8\xe0\xa4\xae\",\"result\":{}}"},
      {"the empty string", R"({"jsonrpc":"2.0","id":"","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"","result":{}})"},
      {"white space around the id",
       "{ \"jsonrpc\" : \"2.0\" , \"id\" :\t 7e0 \r\n, \"method\":\"ping\" }",
       R"({"jsonrpc":"2.0","id":7e0,"result":{}})"},
      {"after parameters that hold an id and brackets",
       R"({"jsonrpc":"2.0","method":"ping","params":{"id":5,"x":["}\"{",{"id":[]}]},"id":6})",
       R"({"jsonrpc":"2.0","id":6,"result":{}})"},
      {"a key written with escapes", R"({"jsonrpc":"2.0","\u0069d":8.50,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":8.50,"result":{}})"},
      {"of repeated keys the last", R"({"jsonrpc":"2.0","id":1,"method":"ping","id":2.0})",
       R"({"jsonrpc":"2.0","id":2.0,"result":{}})"},
      {"in an error response", R"({"jsonrpc":"2.0","id":1E+2,"method":"tools/list"})",
       error("1E+2", k_not_initialized, "Server not initialized")},
      {"in an invalid request", R"({"jsonrpc":"2.0","id":18446744073709551616.5,"method":5})",
       error("18446744073709551616.5", k_invalid_request, "Invalid Request")},
      {"an id that is no id is null", R"({"jsonrpc":"2.0","id":{"n":1},"method":"ping"})",
       error("null", k_invalid_request, "Invalid Request")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpSession session;
    EXPECT_EQ(session.handle_line(c.line).value_or(""), c.response);
  }

  // In a batch each answer carries its own request's id.
  McpSession session;
  ASSERT_TRUE(session.handle_line(initialize("2025-03-26")).has_value());
  EXPECT_EQ(session.handle_line(
                R"([{"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"}, )"
                R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                R"( {"jsonrpc":"2.0","id":"\u0041","method":"ping"},{"jsonrpc":"2.0","id":1e0}])"),
            R"([{"jsonrpc":"2.0","id":18446744073709551616,"result":{}},)"
            R"({"jsonrpc":"2.0","id":"\u0041","result":{}},)" +
                error("1e0", k_invalid_request, "Invalid Request") + "]");
}

/// A request of the version named in `_meta`, with `params` (an object's members, or
/// empty) after the `_meta`.
std::string modern(const std::string& id, const std::string& method, const std::string& params = "",
                   const std::string& version = "2026-07-28") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method +
         R"(","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":")" + version +
         R"(","io.modelcontextprotocol/clientCapabilities":{},)"
         R"("io.modelcontextprotocol/clientInfo":{"name":"test","version":"1"}})" +
         (params.empty() ? "" : "," + params) + "}}";
}

std::string modern_call(int id, const std::string& tool, const std::string& arguments) {
  return modern(std::to_string(id), "tools/call",
                R"("name":")" + tool + R"(","arguments":)" + arguments);
}

const std::string k_server_meta =
    R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"zenthoria_pos_mcp","version":"1.0.0"}})";
const std::string k_discovered =
    R"({"resultType":"complete","supportedVersions":["2026-07-28"],)"
    R"("capabilities":{"tools":{"listChanged":false}},"ttlMs":3600000,"cacheScope":"public",)" +
    k_server_meta + "}";

std::string modern_tool_error(int id, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"result":{"resultType":"complete","content":[{"type":"text","text":")" + message +
         R"("}],"isError":true,)" + k_server_meta + "}}";
}

// The version without a handshake: each request names its version and the client's
// capabilities in `_meta` and is served on its own, before, after and beside a handshake.
TEST(McpSessionTest, ModernRequestsAndTheirExactResponses) {
  const std::string unsupported =
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32022,"message":"Unsupported protocol version",)"
      R"("data":{"supported":["2026-07-28"],"requested":"2025-11-25"}}})";
  const std::string no_version =
      "Invalid params: _meta must name the protocol version "
      "(io.modelcontextprotocol/protocolVersion)";
  const struct {
    const char* name;
    std::vector<Exchange> exchanges;
  } cases[] = {
      {"discovery and a tool call before any initialize",
       {{modern("\"d-1\"", "server/discover"),
         R"({"jsonrpc":"2.0","id":"d-1","result":)" + k_discovered + "}"},
        {modern_call(2, "match_procurement", "{}"),
         R"({"jsonrpc":"2.0","id":2,"result":{"resultType":"complete","content":[{"type":"text","text":")" +
             k_match_text + R"("}],"structuredContent":)" + k_match_structured +
             R"(,"isError":false,)" + k_server_meta + "}}"}}},
      {"a request without a version in _meta is one of the handshake",
       {{R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":)"
         R"({"io.modelcontextprotocol/clientCapabilities":{}}}})",
         error("1", k_not_initialized, "Server not initialized")},
        {R"({"jsonrpc":"2.0","id":2,"method":"server/discover"})",
         error("2", k_invalid_params, no_version)},
        {R"({"jsonrpc":"2.0","id":3,"method":"server/discover","params":{"_meta":)"
         R"({"io.modelcontextprotocol/protocolVersion":20260728,)"
         R"("io.modelcontextprotocol/clientCapabilities":{}}}})",
         error("3", k_invalid_params, no_version)}}},
      {"a version the server does not speak without a handshake",
       {{modern("4", "tools/list", "", "2025-11-25"), unsupported},
        {modern("5", "server/discover", "", "1900-01-01"),
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32022,"message":"Unsupported protocol version",)"
         R"("data":{"supported":["2026-07-28"],"requested":"1900-01-01"}}})"}}},
      {"capabilities are required",
       {{R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"_meta":)"
         R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
         error("6", k_invalid_params,
               "Invalid params: _meta must hold the client's capabilities "
               "(io.modelcontextprotocol/clientCapabilities)")},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"_meta":)"
         R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
         R"("io.modelcontextprotocol/clientCapabilities":[]}}})",
         error("7", k_invalid_params,
               "Invalid params: _meta must hold the client's capabilities "
               "(io.modelcontextprotocol/clientCapabilities)")}}},
      {"methods and calls that do not fit",
       {{modern("1", "ping"), error("1", k_method_not_found, "Method not found: ping")},
        {modern("2", "resources/list"),
         error("2", k_method_not_found, "Method not found: resources/list")},
        {modern("3", "tools/list", R"("cursor":"2")"),
         error("3", k_invalid_params, "Invalid params: unknown cursor")},
        {modern_call(4, "refund", "{}"), error("4", k_invalid_params, "Unknown tool: refund")},
        {modern_call(5, "scan_barcode", R"({"barcode":"8901234567897"})"),
         modern_tool_error(5, "Invalid barcode checksum: 8901234567897")},
        {modern_call(6, "checkout", R"({"items":[]})"),
         modern_tool_error(6, "Cannot checkout empty cart")},
        // Notifications are not answered in either kind.
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"_meta":)"
         R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
         ""}}},
      {"both kinds in one process, in any order",
       {{modern("1", "server/discover"),
         R"({"jsonrpc":"2.0","id":1,"result":)" + k_discovered + "}"},
        {initialize("2024-11-05"), initialized("2024-11-05")},
        {call(2, "match_procurement", "{}"),
         R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":")" + k_match_text +
             R"("}],"isError":false}})"},
        // Served by its own version, not by the one the handshake agreed on.
        {modern_call(3, "match_procurement", "{}"),
         R"({"jsonrpc":"2.0","id":3,"result":{"resultType":"complete","content":[{"type":"text","text":")" +
             k_match_text + R"("}],"structuredContent":)" + k_match_structured +
             R"(,"isError":false,)" + k_server_meta + "}}"},
        {R"({"jsonrpc":"2.0","id":4,"method":"ping"})", R"({"jsonrpc":"2.0","id":4,"result":{}})"},
        {initialize("2025-06-18"),
         error("0", k_invalid_request, "Invalid Request: already initialized")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replay(c.exchanges);
  }
}

TEST(McpSessionTest, ModernToolListCarriesCacheHints) {
  McpSession session;
  const auto response = json::parse(*session.handle_line(modern("1", "tools/list")));
  const json& result = response.at("result");
  EXPECT_EQ(result.at("resultType"), "complete");
  EXPECT_EQ(result.at("ttlMs"), k_cache_ttl_ms);
  EXPECT_EQ(result.at("cacheScope"), "public");
  EXPECT_EQ(result.at("_meta").at("io.modelcontextprotocol/serverInfo").at("name"), k_server_name);
  EXPECT_FALSE(result.contains("nextCursor"));
  const json& tools = result.at("tools");
  ASSERT_EQ(tools.size(), tool_definitions().size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    SCOPED_TRACE(i);
    // Every part of each tool, as the newest handshake version lists it.
    EXPECT_EQ(tools[i], json::parse(tool_definitions()[i].dump()));
  }
  EXPECT_EQ(session.protocol_version(), "");
}

// Whichever kind of request sells, the sale shows in every later request of the process,
// and every sale gets a number of its own.
TEST(McpSessionTest, OneStoreAndDistinctOrderNumbersForBothKinds) {
  McpSession session;
  std::set<std::string> order_ids;
  std::string last;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::string arguments = R"({"items":[{"barcode":"8901030383458"}]})";
    if (i == 10) {
      ASSERT_TRUE(session.handle_line(initialize("2025-11-25")).has_value());
    }
    const auto sale = json::parse(*session.handle_line(i % 2 == 0 || i < 10
                                                           ? modern_call(i, "checkout", arguments)
                                                           : call(i, "checkout", arguments)));
    const auto& order_id = sale.at("result")
                               .at("structuredContent")
                               .at("order")
                               .at("order_id")
                               .get_ref<const std::string&>();
    // Numbers of the same length compare as texts.
    ASSERT_EQ(order_id.size(), 21u) << order_id;
    EXPECT_GT(order_id, last);
    last = order_id;
    order_ids.insert(order_id);
  }
  EXPECT_EQ(order_ids.size(), 20u);
  const auto status = json::parse(*session.handle_line(call(30, "status", "{}")));
  EXPECT_EQ(status.at("result").at("structuredContent").at("transactions_completed"), 20);
  const auto valuation =
      json::parse(*session.handle_line(modern_call(31, "stock_valuation", "{}")));
  EXPECT_EQ(valuation.at("result").at("structuredContent").at("total_on_hand_qty"), 80.0);
}

TEST(McpSessionTest, ToolListFollowsTheNegotiatedVersion) {
  const struct {
    const char* version;
    bool annotations;
    bool structured;
  } cases[] = {
      {"2024-11-05", false, false},
      {"2025-03-26", true, false},
      {"2025-06-18", true, true},
      {"2025-11-25", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    McpSession session;
    ASSERT_TRUE(session.handle_line(initialize(c.version)).has_value());
    EXPECT_EQ(session.protocol_version(), c.version);
    const auto response =
        json::parse(*session.handle_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
    const json& tools = response.at("result").at("tools");
    ASSERT_EQ(tools.size(), 5u);
    std::vector<std::string> names;
    for (const json& tool : tools) {
      names.push_back(tool.at("name"));
      EXPECT_TRUE(tool.contains("description"));
      EXPECT_EQ(tool.at("inputSchema").at("type"), "object");
      EXPECT_EQ(tool.contains("annotations"), c.annotations);
      EXPECT_EQ(tool.contains("outputSchema"), c.structured);
      EXPECT_EQ(tool.contains("title"), c.structured);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"status", "scan_barcode", "checkout",
                                               "stock_valuation", "match_procurement"}));
  }
}

TEST(McpSessionTest, OneStoreForTheWholeSession) {
  McpSession session;
  ASSERT_TRUE(session.handle_line(initialize("2025-06-18")).has_value());
  const auto sale = json::parse(*session.handle_line(
      call(1, "checkout", R"({"items":[{"barcode":"8901030383458","quantity":3}]})")));
  EXPECT_EQ(sale.at("result").at("isError"), false);
  EXPECT_EQ(sale.at("result").at("structuredContent").at("order").at("grand_total"), 2047.5);
  const auto status = json::parse(*session.handle_line(call(2, "status", "{}")));
  EXPECT_EQ(status.at("result").at("structuredContent").at("transactions_completed"), 1);
  EXPECT_EQ(status.at("result").at("structuredContent").at("total_revenue"), 2047.5);
  const auto valuation = json::parse(*session.handle_line(call(3, "stock_valuation", "{}")));
  EXPECT_EQ(valuation.at("result").at("structuredContent").at("total_on_hand_qty"), 97.0);
  EXPECT_EQ(session.store().transactions_completed, 1u);
  // Another session starts again from the seeded store.
  EXPECT_EQ(McpSession().store().transactions_completed, 0u);
}

// Arguments that would give a plainly wrong answer are refused before any engine runs:
// a fraction of a unit sold (the receipt would print it rounded) and negative quantities or
// prices in a procurement match (a negative payout would be approved).
TEST(McpSessionTest, ArgumentsOutsideTheirRangeAreRefused) {
  const std::string sale = R"({"items":[{"barcode":"8901030383458","quantity":)";
  const std::string bill = R"({"bill_lines":[{"sku":"SKU-OIL-1L",)";
  const struct {
    std::string tool;
    std::string arguments;
    std::string message;
  } cases[] = {
      {"checkout", sale + "1.5}]}", "items[0].quantity must be an integer"},
      {"checkout", sale + "0.5}]}", "items[0].quantity must be an integer"},
      {"checkout", sale + "0}]}", "items[0].quantity must be at least 1"},
      {"checkout", sale + "-1}]}", "items[0].quantity must be at least 1"},
      {"match_procurement", bill + R"("billed_qty":-1000,"unit_price":140}]})",
       "bill_lines[0].billed_qty must be at least 0"},
      {"match_procurement", bill + R"("billed_qty":200,"unit_price":-140}]})",
       "bill_lines[0].unit_price must be at least 0"},
      {"match_procurement", R"({"po_lines":[{"sku":"SKU-OIL-1L","unit_price":-140}]})",
       "po_lines[0].unit_price must be at least 0"},
      {"match_procurement", R"({"grn_lines":[{"sku":"SKU-OIL-1L","accepted_qty":-200}]})",
       "grn_lines[0].accepted_qty must be at least 0"},
  };
  McpSession session;
  ASSERT_TRUE(session.handle_line(initialize("2025-06-18")).has_value());
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments);
    ++id;
    EXPECT_EQ(session.handle_line(call(id, c.tool, c.arguments)).value_or(""),
              tool_error(id, "Invalid arguments: " + c.message));
    EXPECT_EQ(session.handle_line(modern_call(id, c.tool, c.arguments)).value_or(""),
              modern_tool_error(id, "Invalid arguments: " + c.message));
  }
  // Nothing was sold, and the documents that agree are still approved.
  EXPECT_EQ(session.store().transactions_completed, 0u);
  const auto match = json::parse(*session.handle_line(
      call(100, "match_procurement",
           bill + R"("billed_qty":200,"unit_price":140}],"grn_lines":[{"sku":"SKU-OIL-1L",)"
                  R"("received_qty":200,"accepted_qty":200,"rejected_qty":0}]})")));
  EXPECT_EQ(match.at("result").at("structuredContent"), json::parse(k_match_structured));
}

TEST(McpSessionTest, LongLineRefusal) {
  EXPECT_EQ(McpSession::too_long_response(k_max_line_bytes),
            error("null", k_invalid_request, "Invalid Request: message longer than 1048576 bytes"));
}

}  // namespace
}  // namespace pos::mcp
