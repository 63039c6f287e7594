// The parts of the platform layer that are the same everywhere: the console streams go
// through the C library, whose stream lock keeps one call's bytes together.

#include "platform/platform.hpp"

#include <cstdio>

namespace pos::platform {

void write_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void write_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void flush_stdout() { std::fflush(stdout); }

}  // namespace pos::platform
