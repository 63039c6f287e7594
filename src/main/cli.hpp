#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/command_line.hpp"
#include "common/result.hpp"

namespace pos {

/// The subcommand of a command line with its positional values already converted.
struct CliCommand {
  struct Status {};
  struct Scan {
    std::string barcode;
  };
  struct Print {
    std::uint32_t width = 0;
  };
  struct Inward {
    std::string warehouse;
    std::string sku;
    double qty = 0.0;
    double cost = 0.0;
  };
  struct Valuation {
    std::string warehouse;
    std::string sku;
  };
  struct MatchPo {};
  struct Demo {};
  struct Mcp {};

  std::variant<Status, Scan, Print, Inward, Valuation, MatchPo, Demo, Mcp> value;
};

/// The parsed command line; no command when only the program path was given.
struct Cli {
  std::optional<CliCommand> command;
};

/// Reads the command-line words (`words[0]` is the program path, whose file name the
/// help screens and usage lines show) into a Cli, or into the help screen or usage
/// error that ends the run.
std::variant<Cli, CommandLineExit> parse_cli(std::span<const std::string_view> words);

/// Converts a WIDTH text: decimal digits with an optional leading "+", 0 to
/// 4294967295. Fails with the reason shown in the usage error.
Result<std::uint32_t> parse_u32_value(std::string_view text);

/// Converts a QTY or COST text: an optional sign, digits with an optional point and
/// an optional exponent, or "inf", "infinity", "nan" in any letter case. Values beyond
/// the range of a double read as an infinity or zero. Fails with the reason.
Result<double> parse_f64_value(std::string_view text);

}  // namespace pos
