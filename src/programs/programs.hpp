#pragma once

#include <string_view>

// The product's three programs are one executable, installed under three names: the
// file name it is started under chooses the program, so that one build, one signature
// and one update bring all three to the same version.

namespace pos {

/// The programs of the product (their names are in common/program_names.hpp).
enum class Program {
  Terminal,       ///< k_terminal_program: the jobs at the shop counter
  UpdateProgram,  ///< k_update_program: one update check of the installed build
  ToolServer,     ///< k_tool_server_program: the tools for assistants
};

/// The program that an executable started as `argv0` runs: the update program for the
/// file name k_update_program, the tool server for k_tool_server_program (on Windows with
/// ".exe", in any letter case, as Windows names files), the terminal for any other.
Program program_for(std::string_view argv0);

/// The entry point of the executable: runs the program that `argv[0]` chooses and returns
/// its exit status.
int run_program(int argc, char** argv);

}  // namespace pos
