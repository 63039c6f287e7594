// The parts of the platform layer that are the same everywhere: the console streams are
// written straight to the system under one lock, and a failed write of the report is
// remembered until the run's exit status is decided.

#include "platform/platform.hpp"

#include <mutex>

#include "platform/console_stream.hpp"

namespace pos::platform {
namespace {

std::mutex g_console_mutex;
int g_stdout_error = 0;  // the first failed write of standard output; guarded by the mutex

}  // namespace

void write_stdout(std::string_view text) {
  const std::lock_guard lock(g_console_mutex);
  if (g_stdout_error != 0) return;
  g_stdout_error = detail::write_whole(detail::Stream::Out, text);
}

void write_stderr(std::string_view text) {
  const std::lock_guard lock(g_console_mutex);
  // Standard error is where failures are told; when it fails too, nothing is left to tell.
  static_cast<void>(detail::write_whole(detail::Stream::Err, text));
}

int end_with(const CommandLineExit& exit) {
  if (exit.to_stderr) {
    write_stderr(exit.text);
  } else {
    write_stdout(exit.text);
  }
  return exit.exit_code;
}

bool stdout_intact() {
  const std::lock_guard lock(g_console_mutex);
  return g_stdout_error == 0;
}

int finish_output(int status) {
  int error = 0;
  {
    const std::lock_guard lock(g_console_mutex);
    error = g_stdout_error;
  }
  if (error == 0 || detail::is_reader_gone(error)) return status;
  write_stderr("Error: Cannot write to standard output: " + system_error_text(error) + "\n");
  return 1;
}

}  // namespace pos::platform
