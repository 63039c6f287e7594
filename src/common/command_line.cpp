#include "common/command_line.hpp"

#include <utility>

namespace pos {

CommandLineExit help_exit(std::string text) { return {std::move(text), false, 0}; }

CommandLineExit usage_error(std::string_view message, std::string_view usage,
                            std::string_view tip) {
  std::string out = "error: ";
  out += message;
  out += '\n';
  if (!tip.empty()) {
    out += "\n  tip: ";
    out += tip;
    out += '\n';
  }
  if (!usage.empty()) {
    out += "\nUsage: ";
    out += usage;
    out += '\n';
  }
  out += "\nFor more information, try '--help'.\n";
  return {std::move(out), true, 2};
}

std::string quote_word(std::string_view word) {
  std::string out;
  out.reserve(word.size() + 2);
  out += '\'';
  out += word;
  out += '\'';
  return out;
}

std::string program_file_name(std::string_view argv0, std::string_view fallback) {
  if (argv0.empty()) return std::string(fallback);
#ifdef _WIN32
  constexpr std::string_view k_separators = "/\\";
#else
  constexpr std::string_view k_separators = "/";
#endif
  const auto cut = argv0.find_last_of(k_separators);
  return std::string(cut == std::string_view::npos ? argv0 : argv0.substr(cut + 1));
}

void append_help_entry(std::string& out, std::string_view name, std::string_view text,
                       std::size_t column) {
  out += "  ";
  out += name;
  if (!text.empty()) {
    out.append(column > name.size() ? column - name.size() : 1, ' ');
    out += text;
  }
  out += '\n';
}

}  // namespace pos
