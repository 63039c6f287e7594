// The tool server's input side on arbitrary bytes: the bytes are cut into reads and lines
// (with a small line limit, so that long lines occur) and every line goes to one session
// in order. Every answer is one line of valid JSON-RPC 2.0; a request gets exactly one
// answer with its own id, a notification none; a result for a request that names its
// protocol version in `_meta` says its `resultType`.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "fuzz_check.hpp"
#include "mcp/line_buffer.hpp"
#include "mcp/mcp_session.hpp"

namespace {

using nlohmann::json;

/// One response object of JSON-RPC 2.0: the version, an id, and a result or an error.
void check_response(const json& response) {
  FUZZ_CHECK(response.is_object());
  FUZZ_CHECK(response.value("jsonrpc", "") == "2.0");
  FUZZ_CHECK(response.contains("id"));
  const json& id = response.at("id");
  FUZZ_CHECK(id.is_null() || id.is_string() || id.is_number());
  FUZZ_CHECK(response.contains("result") != response.contains("error"));
  if (response.contains("error")) {
    const json& error = response.at("error");
    FUZZ_CHECK(error.is_object() && error.contains("code") && error.at("code").is_number_integer());
    FUZZ_CHECK(error.contains("message") && error.at("message").is_string());
  } else {
    FUZZ_CHECK(response.at("result").is_object());
  }
  FUZZ_CHECK(response.size() == 3);
}

/// What a line must get: a request or any line that is not JSON an answer, a
/// notification or a blank line none; other lines (batches, responses) depend.
enum class Expect { Anything, Answer, Nothing };

Expect expectation(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return Expect::Answer;
  const json message = json::parse(line, nullptr, false);
  if (message.is_discarded()) {
    const bool blank = std::all_of(line.begin(), line.end(), [](char c) {
      return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
    return blank ? Expect::Nothing : Expect::Answer;
  }
  if (!message.is_object()) return Expect::Anything;
  if (!message.contains("method")) return Expect::Anything;
  const auto params = message.find("params");
  const bool well_formed = message.value("jsonrpc", json()) == "2.0" &&
                           message.at("method").is_string() &&
                           (params == message.end() || params->is_object() || params->is_array());
  return well_formed && !message.contains("id") ? Expect::Nothing : Expect::Answer;
}

/// The id a request must get back: its own when it is a string or a number.
std::optional<json> request_id(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  const json message = json::parse(line, nullptr, false);
  if (!message.is_object() || !message.contains("method") || !message.contains("id")) {
    return std::nullopt;
  }
  const json& id = message.at("id");
  if (!id.is_string() && !id.is_number()) return std::nullopt;
  return id;
}

/// Whether the line is a request whose `_meta` names its protocol version.
bool names_version(std::string_view line) {
  const json message = json::parse(line, nullptr, false);
  if (!message.is_object() || message.value("method", json()) == "initialize") return false;
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return false;
  const auto meta = params->find("_meta");
  return meta != params->end() && meta->is_object() &&
         meta->contains(pos::mcp::k_protocol_version_key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the read size and the line limit.
  const std::size_t read_size = 1 + data[0] % 64;
  const std::size_t max_line = 16 + std::size_t{data[1]} * 4;
  data += 2;
  size -= 2;

  pos::mcp::McpSession session;
  pos::mcp::LineBuffer buffer(max_line);
  const auto handle = [&](const pos::mcp::InputLine& line) {
    if (line.kind == pos::mcp::InputLine::Kind::TooLong) {
      check_response(json::parse(pos::mcp::McpSession::too_long_response(max_line)));
      return;
    }
    FUZZ_CHECK(line.text.size() <= max_line);
    FUZZ_CHECK(line.text.find('\n') == std::string_view::npos);
    const auto answer = session.handle_line(line.text);
    const Expect expect = expectation(line.text);
    if (expect == Expect::Nothing) FUZZ_CHECK(!answer.has_value());
    if (expect == Expect::Answer) FUZZ_CHECK(answer.has_value());
    if (!answer) return;
    FUZZ_CHECK(answer->find('\n') == std::string::npos);
    const json response = json::parse(*answer, nullptr, false);
    FUZZ_CHECK(!response.is_discarded());
    if (response.is_array()) {
      FUZZ_CHECK(session.protocol_version() == "2025-03-26");
      FUZZ_CHECK(!response.empty());
      for (const json& element : response) check_response(element);
      return;
    }
    check_response(response);
    // A request gets its own id back.
    if (const auto id = request_id(line.text)) FUZZ_CHECK(response.at("id") == *id);
    if (response.contains("result") && names_version(line.text)) {
      FUZZ_CHECK(response.at("result").value("resultType", "") == "complete");
    }
  };

  for (std::size_t done = 0; done < size;) {
    const auto room = buffer.space();
    const std::size_t count = std::min({room.size(), read_size, size - done});
    std::memcpy(room.data(), data + done, count);
    buffer.commit(count);
    done += count;
    while (auto line = buffer.next()) handle(*line);
  }
  if (auto line = buffer.finish()) handle(*line);
  return 0;
}
