#pragma once

#include <string>
#include <string_view>

#include "lib/store.hpp"
#include "main/cli.hpp"

namespace pos {

/// The rule line that frames the reports: 80 equals signs.
inline constexpr std::string_view k_rule_line =
    "================================================================================";

/// How a job ended: completed, failed with an error message (exit status 1), or
/// stopped by a failed internal check of the demonstration (exit status 101).
struct JobOutcome {
  enum class Kind { Completed, Failed, CheckFailed };
  Kind kind = Kind::Completed;
  std::string message;  ///< the error message or the failure text; empty when completed

  static JobOutcome completed() { return {}; }
  static JobOutcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static JobOutcome check_failed(std::string text) { return {Kind::CheckFailed, std::move(text)}; }
};

/// Appends the status report of `status` to `out`.
void print_status_report(const TerminalStatus& status, std::string& out);

/// Runs the one job of `cli` against `store`, appending its report to `out` (what a
/// failed job printed before it failed stays there). A command line without a
/// subcommand runs the status job.
JobOutcome dispatch(StoreState& store, Cli cli, std::string& out);

}  // namespace pos
