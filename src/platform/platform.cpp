// The parts of the platform layer that are the same everywhere: the console streams are
// written straight to the system under one lock, and a failed write of the report is
// remembered until the run's exit status is decided.

#include "platform/platform.hpp"

#include <fstream>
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

Result<std::optional<std::string>> read_file_limited(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(system_error_text(ec.value()));
  if (size > max_bytes) return std::optional<std::string>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("it could not be opened");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
      in.peek() != std::char_traits<char>::eof()) {
    return fail("it changed while it was read");
  }
  return std::optional<std::string>(std::move(bytes));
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
