#include "mcp/stdio_server.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/line_buffer.hpp"
#include "mcp/mcp_session.hpp"
#include "platform/platform.hpp"

namespace pos::mcp {
namespace {

constexpr std::string_view k_help =
    "Zenthoria POS tool server: answers Model Context Protocol requests (JSON-RPC 2.0, one\n"
    "message per line) on standard input and output, over one demonstration store per\n"
    "session. Tools: status, scan_barcode, checkout, stock_valuation, match_procurement.\n"
    "\n"
    "Usage: zenthoria-pos-mcp\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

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

/// How a write of the server's output went.
enum class Output {
  Written,
  ReaderGone,  ///< the client closed its end: nobody reads the answers any more
  Failed,      ///< any other failure, the system's error number in errno
};

/// Writes `text` to standard output and flushes it, so that a failure shows now.
Output write_out(std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written) return Output::Written;
  return errno == EPIPE ? Output::ReaderGone : Output::Failed;
}

/// The exit status after a write: a client that has gone ends the server quietly and
/// normally; any other failure is reported in one line on standard error.
int status_after(Output output) {
  if (output != Output::Failed) return 0;
  const int error = errno;
  platform::write_stderr(
      "Error: cannot write standard output: " + platform::system_error_text(error) + "\n");
  return 1;
}

/// Serves one session until the input ends or the output cannot be written. The answers
/// to the lines of one read go out together, and always before the server waits for
/// more input. Returns how the last write went.
Output serve(McpSession& session) {
  LineBuffer input;
  std::string out;
  while (true) {
    while (auto line = input.next()) answer(session, *line, out);
    if (!out.empty()) {
      if (const Output output = write_out(out); output != Output::Written) return output;
      out.clear();
    }
    const std::size_t count = platform::read_stdin(input.space());
    if (count == 0) break;
    input.commit(count);
  }
  if (auto line = input.finish()) answer(session, *line, out);
  return write_out(out);
}

}  // namespace

int run_server(int argc, char** argv) {
  platform::prepare_console();
#ifdef SIGPIPE
  // A client that closes the pipe must not kill the server: the failed write says so.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::vector<std::string> words = platform::command_line_words(argc, argv);
  if (words.size() > 1) {
    if (words[1] == "-h" || words[1] == "--help") {
      return status_after(write_out(k_help));
    }
    platform::write_stderr("error: unexpected argument '" + words[1] +
                           "' found\n\nUsage: zenthoria-pos-mcp\n\nFor more information, try "
                           "'--help'.\n");
    return 2;
  }
  McpSession session;
  return status_after(serve(session));
}

}  // namespace pos::mcp
