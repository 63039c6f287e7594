#include "main/cli.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pos {
namespace {

std::variant<Cli, CommandLineExit> parse(std::vector<std::string_view> args) {
  args.insert(args.begin(), "/opt/pos/zenthoria-pos");
  return parse_cli(args);
}

CliCommand parse_command(std::vector<std::string_view> args) {
  auto parsed = parse(args);
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    ADD_FAILURE() << "parser ended the run: " << exit->text;
    return {};
  }
  auto cli = std::get<Cli>(std::move(parsed));
  EXPECT_TRUE(cli.command.has_value());
  return cli.command.value_or(CliCommand{});
}

CommandLineExit parse_exit(std::vector<std::string_view> args) {
  auto parsed = parse(args);
  if (!std::holds_alternative<CommandLineExit>(parsed)) {
    ADD_FAILURE() << "expected the parser to end the run";
    return {};
  }
  return std::get<CommandLineExit>(std::move(parsed));
}

/// Whether one line of `text` holds `first` and, after it, `second` (spacing aside).
bool has_line_with(const std::string& text, std::string_view first, std::string_view second) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line(text.data() + start, end - start);
    const auto at = line.find(first);
    if (at != std::string_view::npos && line.find(second, at + first.size()) != line.npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

TEST(CliTest, NoWordsGivesNoCommand) {
  auto parsed = parse({});
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
  EXPECT_FALSE(std::get<Cli>(parsed).command.has_value());
}

TEST(CliTest, DefaultsGoThroughConversion) {
  EXPECT_EQ(std::get<CliCommand::Scan>(parse_command({"scan"}).value).barcode, "8901030383458");
  EXPECT_EQ(std::get<CliCommand::Print>(parse_command({"print"}).value).width, 80u);
  const auto inward = std::get<CliCommand::Inward>(parse_command({"inward"}).value);
  EXPECT_EQ(inward.warehouse, "WH-MAIN-01");
  EXPECT_EQ(inward.sku, "SKU-BASMATI-5KG");
  EXPECT_EQ(inward.qty, 50.0);
  EXPECT_EQ(inward.cost, 480.0);
  const auto valuation = std::get<CliCommand::Valuation>(parse_command({"valuation"}).value);
  EXPECT_EQ(valuation.warehouse, "WH-MAIN-01");
  EXPECT_EQ(valuation.sku, "SKU-BASMATI-5KG");
}

TEST(CliTest, GivenValuesFillPositionsFromTheLeft) {
  const auto inward =
      std::get<CliCommand::Inward>(parse_command({"inward", "WH-EAST-02", "SKU-X", "2.5"}).value);
  EXPECT_EQ(inward.warehouse, "WH-EAST-02");
  EXPECT_EQ(inward.sku, "SKU-X");
  EXPECT_EQ(inward.qty, 2.5);
  EXPECT_EQ(inward.cost, 480.0);
  EXPECT_EQ(std::get<CliCommand::Valuation>(parse_command({"valuation", "WH-EAST-02"}).value).sku,
            "SKU-BASMATI-5KG");
  // Texts are kept byte for byte: spaces, empty texts, a lone "-", invalid UTF-8.
  for (std::string_view text : {" 8901030383458", "", "-", "\xff\xfe", "a\tb"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(std::get<CliCommand::Scan>(parse_command({"scan", text}).value).barcode, text);
  }
}

TEST(CliTest, DoubleDashLetsValuesBeginWithDash) {
  const auto inward =
      std::get<CliCommand::Inward>(parse_command({"inward", "WH", "SKU", "--", "-3", "10"}).value);
  EXPECT_EQ(inward.qty, -3.0);
  EXPECT_EQ(inward.cost, 10.0);
  EXPECT_EQ(std::get<CliCommand::Scan>(parse_command({"scan", "--", "--"}).value).barcode, "--");
  EXPECT_EQ(std::get<CliCommand::Scan>(parse_command({"scan", "--", "-h"}).value).barcode, "-h");
}

TEST(CliTest, WidthConversion) {
  const struct {
    std::string_view text;
    std::uint32_t width;
  } accepted[] = {{"58", 58}, {"+58", 58}, {"0", 0}, {"4294967295", 4294967295u}, {"007", 7}};
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    auto width = parse_u32_value(c.text);
    ASSERT_TRUE(width.has_value());
    EXPECT_EQ(*width, c.width);
  }
  const struct {
    std::string_view text;
    std::string_view reason;
  } rejected[] = {
      {"4294967296", "4294967296 is not in 0..=4294967295"},
      {"99999999999999999999999", "number too large to fit in target type"},
      {"abc", "invalid digit found in string"},
      {"-0", "invalid digit found in string"},
      {" 5", "invalid digit found in string"},
      {"0x10", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"", "cannot parse integer from empty string"},
  };
  for (const auto& c : rejected) {
    SCOPED_TRACE(c.text);
    auto width = parse_u32_value(c.text);
    ASSERT_FALSE(width.has_value());
    EXPECT_EQ(width.error(), c.reason);
  }
}

TEST(CliTest, FloatConversion) {
  const struct {
    std::string_view text;
    double value;
  } accepted[] = {
      {"2.5", 2.5},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"+4", 4.0},
      {"1.", 1.0},
      {"-3", -3.0},
      {"1E-2", 0.01},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"INF", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    auto value = parse_f64_value(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.value);
  }
  for (std::string_view text : {"nan", "NaN", "-nan"}) {
    SCOPED_TRACE(text);
    auto value = parse_f64_value(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::isnan(*value));
  }
  for (std::string_view text : {"", " 1", "1 ", "2,5", "0x1p3", "nan(1)", ".", "e5", "1e", "1e+",
                                "++1", "inff", "1.2.3", "١"}) {
    SCOPED_TRACE(text);
    auto value = parse_f64_value(text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), "invalid float literal");
  }
}

TEST(CliTest, UsageErrorsEndWithStatusTwo) {
  const struct {
    std::vector<std::string_view> args;
    std::string_view first_line;
  } cases[] = {
      {{"Status"}, "error: unrecognized subcommand 'Status'"},
      {{"stat"}, "error: unrecognized subcommand 'stat'"},
      {{"status", "extra"}, "error: unexpected argument 'extra' found"},
      {{"match-po", "1"}, "error: unexpected argument '1' found"},
      {{"inward", "WH", "SKU", "-3", "10"}, "error: unexpected argument '-3' found"},
      {{"scan", "--verbose"}, "error: unexpected argument '--verbose' found"},
      {{"-x"}, "error: unexpected argument '-x' found"},
      {{"print", "4294967296"},
       "error: invalid value '4294967296' for '[WIDTH]': 4294967296 is not in 0..=4294967295"},
      {{"print", "abc"}, "error: invalid value 'abc' for '[WIDTH]': invalid digit found in string"},
      {{"inward", "WH", "SKU", "1e2", "2,5"},
       "error: invalid value '2,5' for '[COST]': invalid float literal"},
      {{"inward", "WH", "SKU", "x"}, "error: invalid value 'x' for '[QTY]': invalid float literal"},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'"},
      // The first fault from the left decides, before a later help flag.
      {{"print", "abc", "--help"},
       "error: invalid value 'abc' for '[WIDTH]': invalid digit found in string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const CommandLineExit exit = parse_exit(c.args);
    EXPECT_EQ(exit.exit_code, 2);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.first_line);
    EXPECT_TRUE(exit.text.ends_with("\nFor more information, try '--help'.\n"));
  }
}

TEST(CliTest, HelpScreens) {
  const CommandLineExit program = parse_exit({"-h"});
  EXPECT_EQ(program.exit_code, 0);
  EXPECT_FALSE(program.to_stderr);
  EXPECT_EQ(parse_exit({"--help"}).text, program.text);
  EXPECT_EQ(parse_exit({"help"}).text, program.text);
  EXPECT_TRUE(program.text.starts_with(
      "Zenthoria Retail POS & Offline Terminal (10-in-1, Petpooja & Vyapar Killer) - Orvanelle "
      "1\n"));
  EXPECT_NE(program.text.find("Usage: zenthoria-pos [COMMAND]\n"), std::string::npos);
  // Subcommands in table order, help last, each with its text.
  std::size_t at = program.text.find("Commands:\n");
  for (std::string_view line :
       {"status     Display terminal telemetry, active cashier, ESC/POS hardware, and sales "
        "metrics",
        "scan       Validate barcode using zero-latency SIMD validator",
        "print      Test ESC/POS thermal receipt printing byte compilation (58mm or 80mm)",
        "inward     Inward inventory lot into multi-warehouse FIFO stock",
        "valuation  Inspect FIFO stock valuation and average unit cost across lots",
        "match-po   Reconcile 3-Way procurement trip (Purchase Order vs GRN vs Vendor Bill)",
        "demo       Run comprehensive human-verifiable demonstration across all 10 POS "
        "sub-engines",
        "mcp        Launch Stdio JSON-RPC 2.0 AI MCP Bridge",
        "help       Print this message or the help of the given subcommand(s)",
        "-h, --help  Print help"}) {
    SCOPED_TRACE(line);
    const auto found = program.text.find(line, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }

  const CommandLineExit inward = parse_exit({"help", "inward"});
  EXPECT_EQ(inward.exit_code, 0);
  EXPECT_EQ(parse_exit({"inward", "--help"}).text, inward.text);
  EXPECT_EQ(parse_exit({"inward", "WH", "-h"}).text, inward.text);
  EXPECT_TRUE(inward.text.starts_with("Inward inventory lot into multi-warehouse FIFO stock\n"));
  EXPECT_NE(inward.text.find("Usage: zenthoria-pos inward [WAREHOUSE] [SKU] [QTY] [COST]\n"),
            std::string::npos);
  EXPECT_TRUE(has_line_with(inward.text, "[WAREHOUSE]", "[default: WH-MAIN-01]"));
  EXPECT_TRUE(has_line_with(inward.text, "[SKU]", "[default: SKU-BASMATI-5KG]"));
  EXPECT_TRUE(has_line_with(inward.text, "[QTY]", "[default: 50]"));
  EXPECT_TRUE(has_line_with(inward.text, "[COST]", "[default: 480]"));
  EXPECT_TRUE(has_line_with(inward.text, "-h, --help", "Print help"));
  EXPECT_TRUE(has_line_with(parse_exit({"print", "-h"}).text, "[WIDTH]", "[default: 80]"));
  EXPECT_TRUE(
      has_line_with(parse_exit({"scan", "-h"}).text, "[BARCODE]", "[default: 8901030383458]"));
}

TEST(CliTest, ProgramIsNamedByItsFileName) {
  const std::vector<std::string_view> words{"C:/shop/bin/till.exe", "-h"};
  const auto parsed = parse_cli(words);
  EXPECT_NE(std::get<CommandLineExit>(parsed).text.find("Usage: till.exe [COMMAND]"),
            std::string::npos);
}

}  // namespace
}  // namespace pos
