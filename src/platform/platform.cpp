#include "platform/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <dlfcn.h>
#include <unistd.h>

namespace pos::platform {

void prepare_console() {}

void write_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void write_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void flush_stdout() { std::fflush(stdout); }

Result<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(system_error_text(ec.value()));
  return path;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string system_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

void* load_library(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* find_symbol(void* library, const char* symbol) {
  return library == nullptr ? nullptr : ::dlsym(library, symbol);
}

}  // namespace pos::platform
