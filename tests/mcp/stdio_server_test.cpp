// The built tool server over pipes: exact response lines on standard output, nothing on
// standard error, exit status 0 at the end of the input.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_util.hpp"

namespace pos {
namespace {

using nlohmann::json;

test::RunResult run_server(const std::string& input, const std::vector<std::string>& args = {}) {
  return test::run_program(POS_MCP_EXE_PATH, args, input);
}

const std::string k_initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
const std::string k_initialized =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":)"
    R"({"tools":{"listChanged":false}},"serverInfo":{"name":"zenthoria_pos_mcp","version":"1.0.0"}}})";
const std::string k_ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
const std::string k_pong = R"({"jsonrpc":"2.0","id":2,"result":{}})";
const std::string k_too_long = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":)"
                               R"("Invalid Request: message longer than 1048576 bytes"}})";

TEST(StdioServerTest, AnswersEachRequestLineUntilTheInputEnds) {
  const std::string padded_ping = k_ping + std::string((1 << 20) - k_ping.size(), ' ');
  const struct {
    const char* name;
    std::string input;
    std::string out;
  } cases[] = {
      {"no input", "", ""},
      {"a session", k_initialize + "\n" + k_ping + "\n", k_initialized + "\n" + k_pong + "\n"},
      {"carriage returns and no last line feed", k_initialize + "\r\n\r\n" + k_ping,
       k_initialized + "\n" + k_pong + "\n"},
      {"a notification gets no answer",
       k_initialize + "\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n",
       k_initialized + "\n"},
      {"a line of exactly 1 MiB is read", padded_ping + "\n", k_pong + "\n"},
      {"a longer one is refused unread and the session goes on",
       padded_ping + " \n" + k_ping + "\n", k_too_long + "\n" + k_pong + "\n"},
      {"a long last line", k_ping + "\n" + std::string(3 << 20, '['),
       k_pong + "\n" + k_too_long + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_server(c.input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(StdioServerTest, WholeSessionOverPipes) {
  const std::string input =
      k_initialize + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n" +
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"checkout",)"
      R"("arguments":{"items":[{"barcode":"8901030383458"}]}}})" +
      "\n" + R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"status"}})" + "\n";
  const auto run = run_server(input);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  std::vector<json> responses;
  std::size_t start = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    responses.push_back(json::parse(run.out.substr(start, end - start)));
  }
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(start, run.out.size());
  EXPECT_EQ(responses[1].at("result").at("tools").size(), 5u);
  EXPECT_EQ(responses[2].at("result").at("structuredContent").at("order").at("grand_total"), 682.5);
  const json& status = responses[3].at("result");
  EXPECT_EQ(status.at("structuredContent").at("transactions_completed"), 1);
  EXPECT_NE(status.at("content")[0].at("text").get<std::string>().find(
                " Transactions Completed : 1\n Total Revenue Today    : INR 682.50\n"),
            std::string::npos);
}

TEST(StdioServerTest, AnnouncedAsTheTerminalsHandshakeSays) {
  // The terminal's `mcp` line names this server, its version and its tools.
  const auto handshake = json::parse(test::run_pos({"mcp"}).out);
  const auto run =
      run_server(k_initialize + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n");
  const auto newline = run.out.find('\n');
  const auto initialized = json::parse(run.out.substr(0, newline));
  const auto listed = json::parse(run.out.substr(newline + 1));
  EXPECT_EQ(initialized.at("result").at("serverInfo").at("name"),
            handshake.at("result").at("name"));
  EXPECT_EQ(initialized.at("result").at("serverInfo").at("version"),
            handshake.at("result").at("version"));
  json names = json::array();
  for (const json& tool : listed.at("result").at("tools")) names.push_back(tool.at("name"));
  EXPECT_EQ(names, handshake.at("result").at("tools"));
}

TEST(StdioServerTest, CommandLine) {
  const auto help = run_server("", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(
      help.out,
      "Zenthoria POS tool server: answers Model Context Protocol requests (JSON-RPC 2.0, one\n"
      "message per line) on standard input and output, over one demonstration store per\n"
      "session. Tools: status, scan_barcode, checkout, stock_valuation, match_procurement.\n"
      "\n"
      "Usage: zenthoria-pos-mcp\n"
      "\n"
      "Options:\n"
      "  -h, --help  Print help\n");
  EXPECT_EQ(help.err, "");

  const auto extra = run_server(k_ping + "\n", {"serve"});
  EXPECT_EQ(extra.exit_code, 2);
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err,
            "error: unexpected argument 'serve' found\n\nUsage: zenthoria-pos-mcp\n\n"
            "For more information, try '--help'.\n");
}

}  // namespace
}  // namespace pos
