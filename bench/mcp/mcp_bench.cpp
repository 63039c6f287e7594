// Speed of the tool server. Run from a Release build:
//   build-bench/bench/mcp/mcp_bench
// BM_ScanBarcodeToolCall is a tools/call of scan_barcode through the message handler,
// request line in, response line out; BM_ScanBarcodeModernToolCall the same call of
// protocol 2026-07-28, which names its version in _meta; BM_ScanBarcodeEngineAndJson is the same
// work without the protocol: the engine calls, the report text and the same response built and
// written as JSON. BM_WholeSessionOverPipes starts the server and holds one whole session with it
// over pipes, one request at a time, as an assistant does.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo/demo_store.hpp"
#include "mcp/mcp_session.hpp"
#include "pos/barcode_sku_quick_scanner.hpp"
#include "reports/reports.hpp"

extern char** environ;

namespace {

using nlohmann::ordered_json;

const std::string k_initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
const std::string k_scan_call =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"scan_barcode",)"
    R"("arguments":{"barcode":"8901030383458"}}})";

void BM_ScanBarcodeToolCall(benchmark::State& state) {
  pos::mcp::McpSession session;
  benchmark::DoNotOptimize(session.handle_line(k_initialize));
  for (auto _ : state) {
    auto response = session.handle_line(k_scan_call);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ScanBarcodeToolCall);

const std::string k_modern_scan_call =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"scan_barcode",)"
    R"("arguments":{"barcode":"8901030383458"},"_meta":{)"
    R"("io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{},)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"bench","version":"1"}}}})";

void BM_ScanBarcodeModernToolCall(benchmark::State& state) {
  pos::mcp::McpSession session;
  for (auto _ : state) {
    auto response = session.handle_line(k_modern_scan_call);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_ScanBarcodeModernToolCall);

void BM_ScanBarcodeEngineAndJson(benchmark::State& state) {
  const pos::StoreState store = pos::build_demo_store();
  const std::string barcode = "8901030383458";
  for (auto _ : state) {
    benchmark::DoNotOptimize(barcode.data());
    const auto scan = pos::validate_barcode(barcode);
    const auto product = pos::lookup_by_barcode(store, barcode);
    std::string text;
    pos::append_scan_report(barcode, scan, product ? &*product : nullptr, text);
    ordered_json response = ordered_json::object();
    response["jsonrpc"] = "2.0";
    response["id"] = 1;
    ordered_json& result = response["result"];
    ordered_json& block = result["content"][0];
    block["type"] = "text";
    block["text"] = std::move(text);
    ordered_json& out = result["structuredContent"];
    out["code"] = scan->code;
    out["symbology"] = "Ean13";
    out["is_valid"] = scan->is_valid;
    out["country_of_origin"] = *scan->country_of_origin;
    ordered_json& item = out["product"];
    item["sku"] = product->sku;
    item["name"] = product->name;
    item["barcode"] = product->barcode;
    item["unit_price"] = product->unit_price;
    item["quantity"] = product->quantity;
    item["gst_rate"] = product->gst_rate;
    result["isError"] = false;
    auto line = response.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_ScanBarcodeEngineAndJson);

/// The messages of one session: the handshake, the tool list and each tool once.
const std::vector<std::string>& session_messages() {
  static const std::vector<std::string> messages{
      k_initialize,
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"status"}})",
      k_scan_call,
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"checkout",)"
      R"("arguments":{"items":[{"barcode":"8901030383458"}]}}})",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"stock_valuation"}})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"match_procurement"}})",
  };
  return messages;
}

/// Reads from `fd` up to and including the next line feed; false at the end of the input.
bool read_line(int fd, std::string& pending) {
  std::array<char, 65536> buffer{};
  while (true) {
    const auto feed = pending.find('\n');
    if (feed != std::string::npos) {
      pending.erase(0, feed + 1);
      return true;
    }
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count <= 0) return false;
    pending.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

void BM_WholeSessionOverPipes(benchmark::State& state) {
  const auto& messages = session_messages();
  for (auto _ : state) {
    std::array<int, 2> to_server{};
    std::array<int, 2> from_server{};
    if (::pipe(to_server.data()) != 0 || ::pipe(from_server.data()) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], STDOUT_FILENO);
    for (int fd : {to_server[0], to_server[1], from_server[0], from_server[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::array<char*, 2> argv{const_cast<char*>(POS_MCP_EXE_PATH), nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, POS_MCP_EXE_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_server[0]);
    ::close(from_server[1]);
    if (spawned != 0) {
      state.SkipWithError("cannot start the server");
      return;
    }
    std::string pending;
    for (const std::string& message : messages) {
      const std::string line = message + "\n";
      if (::write(to_server[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        state.SkipWithError("write failed");
        break;
      }
      // Every message but the notification is a request with one response line.
      if (message.find("\"id\"") != std::string::npos && !read_line(from_server[0], pending)) {
        state.SkipWithError("no response");
        break;
      }
    }
    ::close(to_server[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(from_server[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("server failed");
  }
}
BENCHMARK(BM_WholeSessionOverPipes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
