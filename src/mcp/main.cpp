#include "mcp/stdio_server.hpp"

int main(int argc, char** argv) { return pos::mcp::run_server(argc, argv); }
