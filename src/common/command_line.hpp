#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The command-line texts that the three programs share: the usage-error block, the help
// screens' entries, the program's file name, and how a parser ends a run itself.

namespace pos {

/// How a command-line parser ends the run itself: a help screen (standard output, status
/// 0) or a usage error (standard error, status 2).
struct CommandLineExit {
  std::string text;
  bool to_stderr = false;
  int exit_code = 0;
};

/// A help screen, or another text the run ends with on standard output and status 0.
CommandLineExit help_exit(std::string text);

/// The usage error "error: {message}", then "  tip: {tip}" when there is one, then
/// "Usage: {usage}" when there is one, each after a blank line, and "For more information,
/// try '--help'."; standard error, status 2.
CommandLineExit usage_error(std::string_view message, std::string_view usage,
                            std::string_view tip = {});

/// `word` in single quotes, as usage errors show a word of the command line.
std::string quote_word(std::string_view word);

/// The file name of the program path `argv0` (its last component, extension included; "\"
/// separates components too on Windows), or `fallback` when `argv0` is empty.
std::string program_file_name(std::string_view argv0, std::string_view fallback);

/// Appends the help screen entry "  {name}" and, when `text` is not empty, `text` starting
/// at `column` (counted after the two leading blanks), then a line break.
void append_help_entry(std::string& out, std::string_view name, std::string_view text,
                       std::size_t column);

}  // namespace pos
