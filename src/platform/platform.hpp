#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.hpp"
#include "common/result.hpp"

// What differs between operating systems, behind one small interface: the console
// streams, the command line, the running executable, the process, system error texts,
// file operations and loading a shared library at run time. Engines and reports never
// include system headers. platform_posix.cpp and platform_windows.cpp implement it.

namespace pos::platform {

/// Puts the console streams into a state where the bytes written are the bytes that
/// arrive and the bytes read are the bytes sent: on Windows standard input, output and
/// error are switched to binary mode (a line feed stays one byte, and a Ctrl-Z byte does
/// not end the input) and a console gets the UTF-8 output code page, restored at exit.
/// Call once at start, before anything is read or written.
void prepare_console();

/// The words of this process's command line, the program first, as UTF-8 text. On POSIX
/// they are `argv` byte for byte. On Windows they are the words the C runtime gives
/// wmain, from the wide command line (the `argv` of main is in the ANSI code page, which
/// turns characters it lacks into "?" or look-alikes); an unpaired surrogate is kept in
/// its three-byte form, which is not valid UTF-8, so that it reads as invalid text.
std::vector<std::string> command_line_words(int argc, char** argv);

/// Writes `text` whole to standard output or standard error, under one lock, so that
/// lines from different threads never tear. Safe from any thread. Nothing is buffered:
/// the bytes have reached the stream (or failed to) when the call returns. The first
/// failed write of standard output is kept for finish_output, and later writes of it
/// are dropped; a failed write of standard error is ignored, having nowhere to go.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

/// Writes the text that ends a run from its command line (a help screen, a usage error)
/// to its stream, and returns the run's exit status.
int end_with(const CommandLineExit& exit);

/// Whether every write of standard output so far has arrived: false once one failed or
/// its reader went away, after which there is no one left to answer.
bool stdout_intact();

/// The exit status of a run that ends with `status`, by how its writes of standard
/// output went: `status` when every byte arrived, or when the reader closed its end
/// early (a pipe into `head`: the run ends quietly, as command-line tools do); otherwise
/// 1, after "Error: Cannot write to standard output: {system error}" on standard error.
/// On Windows a process started without a standard output handle writes nowhere and
/// ends quietly.
int finish_output(int status);

/// Reads from standard input into `buffer`, waiting only until some bytes are there:
/// the number of bytes read, or 0 at the end of the input or on a read error.
std::size_t read_stdin(std::span<char> buffer);

/// The full path of the running executable, or the system's error text.
Result<std::filesystem::path> current_executable_path();

/// `path` as UTF-8 text for messages: the native bytes on POSIX; on Windows the UTF-16
/// name converted, an unpaired surrogate shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

/// The identifier of this process.
std::uint32_t process_id();

/// The system's text for error `code` (errno on POSIX, a Win32 error code on Windows,
/// from FormatMessageW without its trailing line break) followed by " (os error {code})".
std::string system_error_text(int code);

/// A shared library loaded at run time; it stays loaded for the life of the process.
/// On Windows only the system folder is searched. Returns nullptr when the library
/// cannot be loaded.
void* load_library(const char* name);

/// The address of `symbol` in a library returned by load_library, or nullptr.
void* find_symbol(void* library, const char* symbol);

/// Sets `function` to the function `name` of `library`; false when it is not there.
template <class Function>
bool find_function(void* library, const char* name, Function& function) {
  void* symbol = find_symbol(library, name);
  if (symbol == nullptr) return false;
  function = reinterpret_cast<Function>(symbol);  // NOLINT: how a loaded function is reached
  return true;
}

/// Writes `data` to `path` (created, or truncated if it exists), gives the file the
/// permission bits `permissions` (POSIX; Windows has none to give), and flushes its data
/// and metadata to the storage device before returning, so that a power cut after the
/// call cannot leave it empty. Fails with the system's error text, also when `path` is
/// not a plain file (a directory, or on Windows a link or other reparse point, which a
/// later rename would move instead of the data); a partly written file stays where it is.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view data,
                               std::filesystem::perms permissions);

/// The whole content of the file at `path`, or nothing when it holds more than
/// `max_bytes` (then nothing is read). Fails with the system's error text, or with "it
/// changed while it was read" when its size changed under the read.
Result<std::optional<std::string>> read_file_limited(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes);

/// How long a rename or a deletion waits for a file that another program holds open.
inline constexpr std::chrono::milliseconds k_held_file_wait{4000};

/// Renames `from` to `to` in one step, replacing a file named `to` if there is one.
/// Fails with the system's error text ("... (os error {code})"). On Windows, where a
/// program that has a file open for a moment (a virus scanner, the search indexer) makes a
/// rename or a deletion of it fail with a sharing violation or "access denied", the
/// rename is tried again with a growing pause for up to k_held_file_wait before it fails.
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Deletes the file `path` (not a directory); a missing file is no failure. Fails with
/// the system's error text; on Windows it waits for a held file as rename_replacing does.
Result<void> remove_file(const std::filesystem::path& path);

/// Makes `link` a second name of the file `existing` (a hard link), in one step. Fails
/// with the system's error text, also when `link` exists already or the file system has
/// no hard links.
Result<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);

/// True when `a` and `b` are two names of one file (hard links, or the same name); false
/// when they are not, or when either cannot be opened.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

/// Flushes the names held by `directory` (files created or renamed in it) to the storage
/// device. Best effort: a failure is ignored. Nothing to do on Windows, whose file
/// systems journal their names.
void sync_directory(const std::filesystem::path& directory);

/// The last component of `path` as UTF-8 text, or nothing when the system's name is not
/// valid Unicode (bytes that are not UTF-8 on POSIX, an unpaired surrogate on Windows).
std::optional<std::string> file_name_text(const std::filesystem::path& path);

/// An exclusive lock on a lock file, held until the object goes or the process ends (the
/// system releases it then, so a process that dies leaves no stale lock). Movable.
class FileLock {
 public:
#ifdef _WIN32
  using Native = void*;  ///< a HANDLE of the open lock file
#else
  using Native = int;  ///< a file descriptor of the open lock file
#endif
  FileLock() = default;
  explicit FileLock(Native handle) : m_handle(handle) {}
  FileLock(FileLock&& other) noexcept : m_handle(other.m_handle) { other.m_handle = k_none; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
#ifdef _WIN32
  static constexpr Native k_none = nullptr;
#else
  static constexpr Native k_none = -1;
#endif
  Native m_handle = k_none;
};

/// Takes the exclusive lock of the file `path` (created when missing, never truncated)
/// without waiting. Returns nothing when another holder has it: another process, or
/// another FileLock of this process. Fails with the system's error text.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

/// How run_with_time_limit starts a program.
struct StartOptions {
  /// The name the program is started under (its argv[0]), which chooses the program of an
  /// executable that holds several; empty: the program's path.
  std::string argv0;
  /// What the program reads on its standard input, which ends after it; empty: the null
  /// device.
  std::string input;
};

/// How a program run by run_with_time_limit ended.
struct Finished {
  int exit_status = 0;
  /// The first k_max_captured_output bytes it wrote to its standard output.
  std::string output;
};

/// How much of a program's standard output run_with_time_limit keeps.
inline constexpr std::size_t k_max_captured_output = std::size_t{64} * 1024;

/// Runs `program` with the arguments `args` (not the program itself) and `options`, its
/// standard error on the null device, and waits up to `time_limit` for it to end. The
/// program and every process it starts run in a process group (POSIX) or job object
/// (Windows) of their own, which is ended as a whole when the call returns: a program that
/// runs out of time leaves nothing running, and neither does one that ended but left a
/// process of its own behind. Returns its exit status and output. Fails with "could not be
/// started: {system error}", "did not end within {n} seconds" or "ended by signal {n}".
Result<Finished> run_with_time_limit(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     std::chrono::milliseconds time_limit,
                                     const StartOptions& options = {});

#ifdef _WIN32
/// A process started by start_successor, which this process can still end.
using ProcessHandle = void*;

/// Starts `program` under the name `argv0` with `args` and one more word: the number of a
/// handle of this process that the new process inherits, for wait_for_predecessor. The new
/// process gets this one's standard streams and is not waited for; it leaves the job this
/// process runs in, where the job allows it. Returns its handle. Fails with "could not be
/// started: {system error}".
Result<ProcessHandle> start_successor(const std::filesystem::path& program,
                                      const std::string& argv0,
                                      const std::vector<std::string>& args);

/// Ends a process that start_successor started and waits until it has ended.
void end_successor(ProcessHandle process);

/// Waits until the process that started this one with start_successor has ended;
/// `handle_text` is the word start_successor added. Fails with "not a handle of the
/// process that started this one: {text}" or the system's error text.
Result<void> wait_for_predecessor(std::string_view handle_text);

/// UTF-8 `text` as UTF-16 for the wide Windows calls; an invalid byte becomes U+FFFD.
std::wstring to_wide(std::string_view text);

/// UTF-16 `text` as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view text);

/// Appends `word` to the command line `line` so that the C runtime (and
/// CommandLineToArgvW) reads it back unchanged: in quotes when it is empty or holds blanks
/// or quotes; a quote is escaped with a backslash, and backslashes are doubled where a
/// quote follows them.
void append_command_line_word(std::wstring& line, std::wstring_view word);
#endif

}  // namespace pos::platform
