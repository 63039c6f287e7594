#include "main/cli.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "common/program_names.hpp"
#include "common/text_util.hpp"
#include "demo/demo_store.hpp"

namespace pos {
namespace {

constexpr std::string_view k_about =
    "Zenthoria Retail POS & Offline Terminal (10-in-1, Petpooja & Vyapar Killer) - Orvanelle 1";
constexpr std::string_view k_help_about =
    "Print this message or the help of the given subcommand(s)";

enum class ArgType { Text, U32, F64 };

/// One positional value of a subcommand; the default goes through the same conversion
/// as a typed value.
struct ArgSpec {
  std::string_view value_name;
  ArgType type;
  std::string_view default_text;
};

/// A converted positional value.
using Value = std::variant<std::string, std::uint32_t, double>;
using Values = std::vector<Value>;

/// One subcommand: its name, help text, positional values and how its converted
/// values become the CliCommand variant.
struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::span<const ArgSpec> args;
  CliCommand (*build)(Values& values);
};

std::string take_text(Value& value) { return std::move(std::get<std::string>(value)); }

constexpr std::array k_scan_args{ArgSpec{"BARCODE", ArgType::Text, k_demo_barcode}};
constexpr std::array k_print_args{ArgSpec{"WIDTH", ArgType::U32, "80"}};
constexpr std::array k_inward_args{
    ArgSpec{"WAREHOUSE", ArgType::Text, k_demo_warehouse},
    ArgSpec{"SKU", ArgType::Text, k_demo_sku},
    ArgSpec{"QTY", ArgType::F64, "50"},
    ArgSpec{"COST", ArgType::F64, "480"},
};
constexpr std::array k_valuation_args{
    ArgSpec{"WAREHOUSE", ArgType::Text, k_demo_warehouse},
    ArgSpec{"SKU", ArgType::Text, k_demo_sku},
};

// The command table: drives parsing, conversion, the help screens and the errors.
// The order is the order of the help screen.
const std::array<CommandSpec, 8> k_commands{{
    {"status",
     "Display terminal telemetry, active cashier, ESC/POS hardware, and sales metrics",
     {},
     [](Values&) { return CliCommand{CliCommand::Status{}}; }},
    {"scan", "Validate barcode using zero-latency SIMD validator", k_scan_args,
     [](Values& v) { return CliCommand{CliCommand::Scan{take_text(v[0])}}; }},
    {"print", "Test ESC/POS thermal receipt printing byte compilation (58mm or 80mm)", k_print_args,
     [](Values& v) { return CliCommand{CliCommand::Print{std::get<std::uint32_t>(v[0])}}; }},
    {"inward", "Inward inventory lot into multi-warehouse FIFO stock", k_inward_args,
     [](Values& v) {
       return CliCommand{CliCommand::Inward{take_text(v[0]), take_text(v[1]),
                                            std::get<double>(v[2]), std::get<double>(v[3])}};
     }},
    {"valuation", "Inspect FIFO stock valuation and average unit cost across lots",
     k_valuation_args,
     [](Values& v) {
       return CliCommand{CliCommand::Valuation{take_text(v[0]), take_text(v[1])}};
     }},
    {"match-po",
     "Reconcile 3-Way procurement trip (Purchase Order vs GRN vs Vendor Bill)",
     {},
     [](Values&) { return CliCommand{CliCommand::MatchPo{}}; }},
    {"demo",
     "Run comprehensive human-verifiable demonstration across all 10 POS sub-engines",
     {},
     [](Values&) { return CliCommand{CliCommand::Demo{}}; }},
    {"mcp",
     "Launch Stdio JSON-RPC 2.0 AI MCP Bridge",
     {},
     [](Values&) { return CliCommand{CliCommand::Mcp{}}; }},
}};

const CommandSpec* find_command(std::string_view name) {
  for (const auto& command : k_commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool is_help_flag(std::string_view word) { return word == "-h" || word == "--help"; }

/// A word of two or more characters that begins with "-" is an option, not a value.
bool looks_like_option(std::string_view word) { return word.size() >= 2 && word[0] == '-'; }

std::string value_name_list(const CommandSpec& command) {
  std::string out;
  for (const auto& arg : command.args) {
    out += " [";
    out += arg.value_name;
    out += ']';
  }
  return out;
}

constexpr std::string_view k_help_flags = "-h, --help";
constexpr std::string_view k_help_flag_text = "Print help";

std::string program_help(const std::string& bin) {
  std::size_t width = std::string_view("help").size();
  for (const auto& command : k_commands) width = std::max(width, command.name.size());
  std::string out;
  out += k_about;
  out += "\n\nUsage: " + bin + " [COMMAND]\n\nCommands:\n";
  for (const auto& command : k_commands)
    append_help_entry(out, command.name, command.about, width + 2);
  append_help_entry(out, "help", k_help_about, width + 2);
  out += "\nOptions:\n";
  append_help_entry(out, k_help_flags, k_help_flag_text, k_help_flags.size() + 2);
  return out;
}

std::string command_help(const std::string& bin, const CommandSpec& command) {
  std::vector<std::pair<std::string, std::string>> args;
  for (const auto& arg : command.args) {
    std::string name = "[";
    name += arg.value_name;
    name += ']';
    std::string text = "[default: ";
    text += arg.default_text;
    text += ']';
    args.emplace_back(std::move(name), std::move(text));
  }
  std::size_t width = k_help_flags.size();
  for (const auto& [name, text] : args) width = std::max(width, name.size());

  std::string out;
  out += command.about;
  out += "\n\nUsage: " + bin + " " + std::string(command.name) + value_name_list(command) + "\n";
  if (!args.empty()) {
    out += "\nArguments:\n";
    for (const auto& [name, text] : args) append_help_entry(out, name, text, width + 2);
  }
  out += "\nOptions:\n";
  append_help_entry(out, k_help_flags, k_help_flag_text, width + 2);
  return out;
}

std::string help_command_help(const std::string& bin) {
  constexpr std::string_view name = "[COMMAND]...";
  std::string out;
  out += k_help_about;
  out += "\n\nUsage: " + bin + " help [COMMAND]...\n\nArguments:\n";
  append_help_entry(out, name, "Print help for the subcommand(s)", name.size() + 2);
  return out;
}

Result<Value> convert(const ArgSpec& arg, std::string_view text) {
  switch (arg.type) {
    case ArgType::Text:
      return Value{std::string(text)};
    case ArgType::U32: {
      auto width = parse_u32_value(text);
      if (!width) return fail(width.error());
      return Value{*width};
    }
    case ArgType::F64: {
      auto number = parse_f64_value(text);
      if (!number) return fail(number.error());
      return Value{*number};
    }
  }
  return fail("unknown argument type");
}

/// `help [COMMAND]...`: the help screen of the named subcommand, or the program's.
std::variant<Cli, CommandLineExit> parse_help(const std::string& bin,
                                              std::span<const std::string_view> rest) {
  const std::string usage = bin + " help [COMMAND]...";
  std::optional<std::string_view> target;
  bool values_only = false;
  for (const auto word : rest) {
    if (!values_only && word == "--") {
      values_only = true;
      continue;
    }
    if (!values_only && looks_like_option(word)) {
      return usage_error("unexpected argument " + quote_word(word) + " found", usage);
    }
    // Subcommands have no subcommands of their own, so only the first word can name one.
    if (target.has_value() || (find_command(word) == nullptr && word != "help")) {
      return usage_error("unrecognized subcommand " + quote_word(word), usage);
    }
    target = word;
  }
  if (!target.has_value()) return help_exit(program_help(bin));
  if (*target == "help") return help_exit(help_command_help(bin));
  return help_exit(command_help(bin, *find_command(*target)));
}

std::variant<Cli, CommandLineExit> parse_command(const std::string& bin, const CommandSpec& command,
                                                 std::span<const std::string_view> rest) {
  const std::string usage = bin + " " + std::string(command.name) + value_name_list(command);
  Values values;
  bool values_only = false;
  for (const auto word : rest) {
    if (!values_only && word == "--") {
      values_only = true;
      continue;
    }
    if (!values_only && looks_like_option(word)) {
      if (is_help_flag(word)) return help_exit(command_help(bin, command));
      std::string tip;
      if (!command.args.empty()) {
        tip = "to pass " + quote_word(word) + " as a value, use " +
              quote_word("-- " + std::string(word));
      }
      return usage_error("unexpected argument " + quote_word(word) + " found", usage, tip);
    }
    if (values.size() == command.args.size()) {
      return usage_error("unexpected argument " + quote_word(word) + " found", usage);
    }
    const ArgSpec& arg = command.args[values.size()];
    auto value = convert(arg, word);
    if (!value) {
      return usage_error("invalid value " + quote_word(word) + " for '[" +
                             std::string(arg.value_name) + "]': " + value.error(),
                         "", "");
    }
    values.push_back(std::move(*value));
  }
  // Missing trailing values take their defaults, through the same conversion.
  for (std::size_t i = values.size(); i < command.args.size(); ++i) {
    values.push_back(*convert(command.args[i], command.args[i].default_text));
  }
  Cli cli;
  cli.command.emplace(command.build(values));
  return cli;
}

}  // namespace

std::variant<Cli, CommandLineExit> parse_cli(std::span<const std::string_view> words) {
  const std::string bin =
      program_file_name(words.empty() ? std::string_view() : words[0], k_terminal_program);
  const std::string usage = bin + " [COMMAND]";
  const auto rest = words.empty() ? words : words.subspan(1);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string_view word = rest[i];
    if (word == "--") {
      // Everything after "--" is a value, and the program itself takes none.
      if (i + 1 < rest.size()) {
        return usage_error("unexpected argument " + quote_word(rest[i + 1]) + " found", usage);
      }
      break;
    }
    if (looks_like_option(word)) {
      if (is_help_flag(word)) return help_exit(program_help(bin));
      return usage_error("unexpected argument " + quote_word(word) + " found", usage);
    }
    if (word == "help") return parse_help(bin, rest.subspan(i + 1));
    const CommandSpec* command = find_command(word);
    if (command == nullptr) {
      return usage_error("unrecognized subcommand " + quote_word(word), usage);
    }
    return parse_command(bin, *command, rest.subspan(i + 1));
  }
  return Cli{};
}

Result<std::uint32_t> parse_u32_value(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  const DecimalNumber number = read_decimal(digits);
  if (number.error == std::errc::result_out_of_range) {
    return fail("number too large to fit in target type");
  }
  if (number.error != std::errc{}) return fail("invalid digit found in string");
  if (number.value > std::numeric_limits<std::uint32_t>::max()) {
    return fail(std::to_string(number.value) + " is not in 0..=4294967295");
  }
  return static_cast<std::uint32_t>(number.value);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The decimal float grammar: digits with an optional point (at least one digit on
/// either side), then an optional exponent with at least one digit.
bool is_decimal_float(std::string_view body) {
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == body.size();
}

}  // namespace

Result<double> parse_f64_value(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equal_ignoring_ascii_case(body, "inf") || equal_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equal_ignoring_ascii_case(body, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  if (!is_decimal_float(body)) return fail("invalid float literal");
  // The grammar is checked above; strtod (in the "C" locale the program never leaves)
  // rounds correctly and gives an infinity or zero beyond the range of a double.
  const std::string digits(text);
  return std::strtod(digits.c_str(), nullptr);
}

}  // namespace pos
