#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the test programs: running the built terminal, temporary folders.
// On Windows a program is started with CreateProcessW and its words quoted by the C
// runtime's rules, so the same tests run against the Windows build.

namespace pos::test {

/// What one run of a program left behind.
struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  ///< -1 when the program did not exit normally
  bool timed_out = false;
};

/// Where a program's standard output goes: a pipe the test reads, a stream every write
/// to which fails (/dev/full on POSIX, a file opened only for reading on Windows), or a
/// pipe whose reading end is closed before the program starts.
enum class StdoutTo { Captured, Unwritable, ClosedPipe };

/// How to run a program: its input, argv[0] (default: the program path), working
/// directory (default: ours), a time limit after which it is killed (0: none) and where
/// its standard output goes.
struct RunOptions {
  std::string input;
  std::string argv0;
  std::filesystem::path cwd;
  std::chrono::milliseconds timeout{0};
  StdoutTo stdout_to = StdoutTo::Captured;
};

/// Runs `program` with `args` and waits for it; a killed program has exit_code -1.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options);

/// Runs `program` with `args` (argv[0] is `program` itself unless `argv0` is given),
/// feeding `input` to its standard input, and waits for it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = {}, const std::string& argv0 = {});

/// Runs the built terminal executable.
RunResult run_pos(const std::vector<std::string>& args, const std::string& input = {});

/// `bytes` carrying the version record of `version`: an executable's record rewritten in
/// place (within the room the record has: every build's record has room for the longest
/// version, so that nothing moves), or a record appended to bytes that have none (a
/// script, say).
std::string with_embedded_version(std::string bytes, std::string_view version);

/// The next version after `version`, as scripts/version-record makes it: its last number
/// raised by one ("0.1.0" -> "0.1.1", "9.9.9" -> "9.9.10", "9" -> "10"), or ".1" appended
/// when that number is already 2^64 - 1. Tests take the versions they need from the
/// build's own version this way, so that they pass at any version. Throws when `version`
/// does not end with a number.
std::string next_version(std::string_view version);

/// The whole content of the file at `path` (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);

/// Makes the file at `path` hold exactly `bytes` (created, or truncated first).
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// A fresh directory under the system's temporary folder, removed with its contents
/// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace pos::test
