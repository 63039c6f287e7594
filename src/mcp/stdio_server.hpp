#pragma once

namespace pos::mcp {

/// The entry point of the tool server `zenthoria-pos-mcp`: answers the Model Context
/// Protocol messages of one session, one JSON-RPC 2.0 message per line on standard input,
/// with one response line per request on standard output, until the input ends. Returns
/// the process's exit status: 0 at the end of the input or after the help screen
/// (-h, --help), 2 for any other command-line argument (a usage error on standard error).
int run_server(int argc, char** argv);

}  // namespace pos::mcp
