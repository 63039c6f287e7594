#include "mcp/stdio_server.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.hpp"
#include "common/program_names.hpp"
#include "common/tool_server_identity.hpp"
#include "mcp/line_buffer.hpp"
#include "mcp/mcp_session.hpp"
#include "platform/platform.hpp"

namespace pos::mcp {
namespace {

/// The help screen.
std::string help_text() {
  std::string text =
      "Zenthoria POS tool server: answers Model Context Protocol requests (JSON-RPC 2.0, one\n"
      "message per line) on standard input and output, over one demonstration store per\n"
      "session. Tools: ";
  for (const std::string_view name : k_tool_names) {
    if (name != k_tool_names.front()) text += ", ";
    text += name;
  }
  text += ".\n\nUsage: ";
  text += k_tool_server_program;
  text +=
      "\n"
      "\n"
      "Options:\n"
      "  -h, --help  Print help\n";
  return text;
}

/// Adds the answer to one input line, if it has one, to `out`.
void answer(McpSession& session, const InputLine& line, std::string& out) {
  if (line.kind == InputLine::Kind::TooLong) {
    out += McpSession::too_long_response(k_max_line_bytes);
    out += '\n';
  } else if (auto response = session.handle_line(line.text)) {
    out += *response;
    out += '\n';
  }
}

/// Serves one session until the input ends or the answers can no longer be written (the
/// client closed its end, say). The answers to the lines of one read go out together,
/// and always before the server waits for more input.
void serve(McpSession& session) {
  LineBuffer input;
  std::string out;
  while (true) {
    while (auto line = input.next()) answer(session, *line, out);
    if (!out.empty()) {
      platform::write_stdout(out);
      out.clear();
      if (!platform::stdout_intact()) return;
    }
    const std::size_t count = platform::read_stdin(input.space());
    if (count == 0) break;
    input.commit(count);
  }
  if (auto line = input.finish()) answer(session, *line, out);
  platform::write_stdout(out);
}

/// One run of the server with its command-line `words`; returns the exit status.
int run(const std::vector<std::string>& words) {
  if (words.size() > 1) {
    if (words[1] == "-h" || words[1] == "--help") return platform::end_with(help_exit(help_text()));
    return platform::end_with(usage_error("unexpected argument " + quote_word(words[1]) + " found",
                                          k_tool_server_program));
  }
  McpSession session;
  serve(session);
  return 0;
}

}  // namespace

int run_server(int argc, char** argv) {
  platform::prepare_console();
  return platform::finish_output(run(platform::command_line_words(argc, argv)));
}

}  // namespace pos::mcp
