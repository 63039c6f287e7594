// The three programs' reports when standard output cannot take them: a stream that
// fails ends the run with status 1 and one line on standard error; a reader that left
// early ends it quietly with the run's own status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.hpp"

namespace pos {
namespace {

using test::RunOptions;
using test::StdoutTo;

struct ProgramRun {
  const char* program;
  std::vector<std::string> args;
  std::string input;
};

const ProgramRun k_runs[] = {
    {POS_EXE_PATH, {"status"}, ""},
    {POS_EXE_PATH, {"demo"}, ""},
    {POS_EXE_PATH, {"scan", "8901030383458"}, ""},
    {POS_EXE_PATH, {"--help"}, ""},
    {POS_UPDATE_EXE_PATH, {"--help"}, ""},
    {POS_MCP_EXE_PATH, {}, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"},
    {POS_MCP_EXE_PATH, {"--help"}, ""},
};

std::string describe(const ProgramRun& run) {
  std::string text = run.program;
  for (const std::string& arg : run.args) text += " " + arg;
  return text;
}

TEST(ConsoleOutputTest, AReportThatCannotBeWrittenFailsTheRun) {
#ifdef _WIN32
  const std::string cause = "(os error 5)\n";  // ERROR_ACCESS_DENIED
#else
  const std::string cause = "No space left on device (os error 28)\n";
#endif
  for (const ProgramRun& run : k_runs) {
    SCOPED_TRACE(describe(run));
    RunOptions options;
    options.input = run.input;
    options.stdout_to = StdoutTo::Unwritable;
    const auto result = test::run_program(run.program, run.args, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("Error: Cannot write to standard output: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(cause)) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

TEST(ConsoleOutputTest, AReaderThatLeftEndsTheRunQuietly) {
  for (const ProgramRun& run : k_runs) {
    SCOPED_TRACE(describe(run));
    RunOptions options;
    options.input = run.input;
    options.stdout_to = StdoutTo::ClosedPipe;
    const auto result = test::run_program(run.program, run.args, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace pos
