#include "updater/update_lines.hpp"

#include <string>

#include "platform/platform.hpp"

namespace pos {
namespace {

// One write per line, so that lines of threads printing at once never interleave.
std::string update_line(std::string_view message) {
  std::string line(k_update_line_prefix);
  line += message;
  line += '\n';
  return line;
}

}  // namespace

void print_update_progress(std::string_view message) {
  platform::write_stdout(update_line(message));
}

void print_update_failure(std::string_view message) {
  platform::write_stderr(update_line(message));
}

}  // namespace pos
