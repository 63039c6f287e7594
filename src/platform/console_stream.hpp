#pragma once

#include <string_view>

// The one system call of each platform behind write_stdout and write_stderr, and how
// it tells a reader that went away from a stream that failed.

namespace pos::platform::detail {

enum class Stream { Out, Err };

/// Writes all of `text` to `stream`: 0, or the system's error code of the failed write.
int write_whole(Stream stream, std::string_view text);

/// Whether error `code` of a write means that the reader closed its end of the pipe.
bool is_reader_gone(int code);

}  // namespace pos::platform::detail
