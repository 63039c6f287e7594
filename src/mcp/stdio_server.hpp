#pragma once

namespace pos::mcp {

/// The entry point of the tool server `zenthoria-pos-mcp`: answers the Model Context
/// Protocol messages of one session, one JSON-RPC 2.0 message per line on standard input,
/// with one response line per request on standard output, until the input ends. Returns
/// the process's exit status: 0 at the end of the input, after the help screen (-h,
/// --help), or when the client has closed the server's output (the server ends quietly
/// then); 1 when the output cannot be written for another reason (one line on standard
/// error); 2 for any other command-line argument (a usage error on standard error).
int run_server(int argc, char** argv);

}  // namespace pos::mcp
