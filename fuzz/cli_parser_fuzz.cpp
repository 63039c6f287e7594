// The command-line parser on arbitrary argument vectors (words separated by NUL bytes):
// it never crashes and only ends in the outcomes the command line allows.

#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "main/cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> words{"zenthoria-pos"};
  std::size_t start = 0;
  while (start <= input.size() && words.size() < 16) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    words.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (size == 0) words.resize(1);

  const auto parsed = pos::parse_cli(words);
  if (const auto* exit = std::get_if<pos::CommandLineExit>(&parsed)) {
    if (exit->exit_code == 2) {
      FUZZ_CHECK(exit->to_stderr);
      FUZZ_CHECK(exit->text.starts_with("error: "));
      FUZZ_CHECK(exit->text.ends_with("For more information, try '--help'.\n"));
    } else {
      FUZZ_CHECK(exit->exit_code == 0);
      FUZZ_CHECK(!exit->to_stderr);
      FUZZ_CHECK(exit->text.find("Usage: zenthoria-pos") != std::string::npos);
    }
    return 0;
  }
  const auto& cli = std::get<pos::Cli>(parsed);
  // Without a subcommand only an empty command line or a lone "--" is left.
  if (!cli.command.has_value()) FUZZ_CHECK(words.size() == 1 || words[1] == "--");
  if (cli.command.has_value()) {
    if (const auto* scan = std::get_if<pos::CliCommand::Scan>(&cli.command->value)) {
      bool typed = scan->barcode == "8901030383458";
      for (const auto word : words) typed = typed || word == scan->barcode;
      FUZZ_CHECK(typed);
    }
  }
  return 0;
}
