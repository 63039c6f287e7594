#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The start-up check of a build of the product: started under the name of one of its
// programs, the executable must answer as that program. A new build is checked this way
// before it takes a program's name, and the terminal once more after.

namespace pos {

/// How long a program may take to answer its start-up check.
inline constexpr std::chrono::seconds k_start_check_limit{10};

/// The file name of the product's program `program` ("zenthoria-pos", "zenthoria-pos-update",
/// "zenthoria-pos-mcp") on this system: with ".exe" on Windows.
std::string executable_file_name(std::string_view program);

/// Starts the executable at `executable` under the name of `program` and checks its
/// answer within k_start_check_limit: the terminal prints its status report and exits 0,
/// the update program reports its own version ("zenthoria-pos-update {version}") and exits
/// 0, the tool server answers an `initialize` request with its own name and exits 0 at the
/// end of its input. Fails with the reason, as the start-up check's messages show it:
/// "exit status {n}", "exit status 0 without the answer of {program}", or a failure of
/// platform::run_with_time_limit ("did not end within 10 seconds", ...).
Result<void> check_answers_as(const std::filesystem::path& executable, std::string_view program);

}  // namespace pos
