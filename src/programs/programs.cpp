#include "programs/programs.hpp"

#include "common/program_names.hpp"
#include "common/text_util.hpp"
#include "main/app.hpp"
#include "mcp/stdio_server.hpp"
#include "update/update_program.hpp"

namespace pos {

Program program_for(std::string_view argv0) {
  std::string_view name = argv0.substr(argv0.find_last_of("/\\") + 1);
#ifdef _WIN32
  constexpr std::string_view k_suffix = ".exe";
  if (name.size() >= k_suffix.size() &&
      equal_ignoring_ascii_case(name.substr(name.size() - k_suffix.size()), k_suffix)) {
    name.remove_suffix(k_suffix.size());
  }
  const auto is = [name](std::string_view program) {
    return equal_ignoring_ascii_case(name, program);
  };
#else
  const auto is = [name](std::string_view program) { return name == program; };
#endif
  if (is(k_update_program)) return Program::UpdateProgram;
  if (is(k_tool_server_program)) return Program::ToolServer;
  return Program::Terminal;
}

int run_program(int argc, char** argv) {
  switch (program_for(argc > 0 && argv[0] != nullptr ? argv[0] : "")) {
    case Program::ToolServer:
      return mcp::run_server(argc, argv);
    case Program::UpdateProgram:
      return run_update_program(argc, argv);
    case Program::Terminal:
      break;
  }
  return run(argc, argv);
}

}  // namespace pos
