#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "lib/checkout.hpp"
#include "lib/procurement_match.hpp"
#include "lib/stock_valuation.hpp"
#include "lib/store.hpp"
#include "main/cli.hpp"
#include "pos/barcode_sku_quick_scanner.hpp"

namespace pos {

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

/// Runs the one job of `cli` against `store`, appending its report to `out` (what a
/// failed job printed before it failed stays there). A command line without a
/// subcommand runs the status job.
JobOutcome dispatch(StoreState& store, Cli cli, std::string& out);

}  // namespace pos
