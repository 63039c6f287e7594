/*
 * Checks that one executable serves as three programs, chosen by the name it is started under. The
 * first test covers the choice itself, program_for, with a table of names; the second compares the
 * built files; the last starts the terminal's file under the other two names and looks at what it
 * answers.
 */
#include "programs/programs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.hpp"
#include "updater/version.hpp"

namespace pos {
namespace {

// Only the last path component counts, and a slash or a backslash may stand before it. The whole
// name has to match, so an added prefix, an added suffix or a trailing slash gives Terminal; upper
// case and .exe are accepted on Windows alone.
TEST(ProgramsTest, TheFileNameChoosesTheProgram) {
  const struct {
    const char* argv0;
    Program program;
  } cases[] = {
      {"zenthoria-pos", Program::Terminal},
      {"zenthoria-pos-update", Program::UpdateProgram},
      {"zenthoria-pos-mcp", Program::ToolServer},
      {"/opt/pos/zenthoria-pos-mcp", Program::ToolServer},
      {"build\\zenthoria-pos-update", Program::UpdateProgram},
      {"zenthoria-pos-update-old", Program::Terminal},
      {"zenthoria-pos-mcp.sh", Program::Terminal},
      {"my-zenthoria-pos-mcp", Program::Terminal},
      {"zenthoria-pos-mcp/", Program::Terminal},
      {"", Program::Terminal},
#ifdef _WIN32
      {"C:\\Programs\\Zenthoria POS\\ZENTHORIA-POS-MCP.EXE", Program::ToolServer},
      {"zenthoria-pos-update.exe", Program::UpdateProgram},
      {"zenthoria-pos.exe", Program::Terminal},
#else
      {"ZENTHORIA-POS-MCP", Program::Terminal},
      {"zenthoria-pos-update.exe", Program::Terminal},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    EXPECT_EQ(program_for(c.argv0), c.program);
  }
}

TEST(ProgramsTest, TheThreeProgramsAreOneExecutable) {
  const std::string terminal = test::read_file(POS_EXE_PATH);
  // Two empty strings would compare equal, so that is ruled out first.
  ASSERT_FALSE(terminal.empty());
  // The plain == keeps a mismatch from printing whole binaries.
  EXPECT_TRUE(test::read_file(POS_UPDATE_EXE_PATH) == terminal);
  EXPECT_TRUE(test::read_file(POS_MCP_EXE_PATH) == terminal);
}

TEST(ProgramsTest, TheTerminalStartedUnderAnotherNameIsThatProgram) {
  test::RunOptions as_server;
  as_server.argv0 = "zenthoria-pos-mcp";
  as_server.input = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n";
  const auto served = test::run_program(POS_EXE_PATH, {}, as_server);
  EXPECT_EQ(served.exit_code, 0);
  EXPECT_EQ(served.out, "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");

  test::RunOptions as_updater;
  as_updater.argv0 = "zenthoria-pos-update";
  const auto updater = test::run_program(POS_EXE_PATH, {"--version"}, as_updater);
  EXPECT_EQ(updater.exit_code, 0);
  EXPECT_TRUE(
      updater.out.starts_with("zenthoria-pos-update " + std::string(k_current_version) + "\n"))
      << updater.out;
}

}  // namespace
}  // namespace pos
