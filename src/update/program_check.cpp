#include "update/program_check.hpp"

#include <vector>

#include "common/program_names.hpp"
#include "common/tool_server_identity.hpp"
#include "platform/platform.hpp"

namespace pos {
namespace {

#ifdef _WIN32
constexpr std::string_view k_executable_suffix = ".exe";
#else
constexpr std::string_view k_executable_suffix;
#endif

/// How one program is asked whether it is that program, and what tells that it is.
struct ProgramQuestion {
  std::string_view program;
  std::vector<std::string> args;
  std::string input;
  /// Text its output must hold; empty: the exit status alone answers.
  std::string answer;
};

ProgramQuestion question_for(std::string_view program) {
  if (program == k_update_program) {
    return {program, {"--version"}, "", std::string(program) + " "};
  }
  if (program == k_tool_server_program) {
    // The first request of every session, as an assistant sends it.
    return {program,
            {},
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
            R"("2025-06-18","capabilities":{},"clientInfo":{"name":")" +
                std::string(k_update_program) + R"(","version":"1"}}})" + "\n",
            "\"name\":\"" + std::string(mcp::k_server_name) + "\""};
  }
  return {program, {"status"}, "", ""};
}

}  // namespace

std::string executable_file_name(std::string_view program) {
  return std::string(program) + std::string(k_executable_suffix);
}

Result<void> check_answers_as(const std::filesystem::path& executable, std::string_view program) {
  const ProgramQuestion question = question_for(program);
  platform::StartOptions options;
  options.argv0 = executable_file_name(program);
  options.input = question.input;
  auto finished =
      platform::run_with_time_limit(executable, question.args, k_start_check_limit, options);
  // A start that the system refused for a passing reason (Windows has answered an
  // "internal error" while another process of the folder was ending) is tried once more,
  // so that a good build is not left out for a day; a build that started and failed is not.
  if (!finished && finished.error().starts_with("could not be started")) {
    finished =
        platform::run_with_time_limit(executable, question.args, k_start_check_limit, options);
  }
  if (!finished) return fail(finished.error());
  if (finished->exit_status != 0) {
    return fail("exit status " + std::to_string(finished->exit_status));
  }
  if (!question.answer.empty() && finished->output.find(question.answer) == std::string::npos) {
    return fail("exit status 0 without the answer of " + std::string(program));
  }
  return {};
}

}  // namespace pos
