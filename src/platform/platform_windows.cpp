// The Windows side of the platform layer. Every call that takes a name uses the wide
// (UTF-16) form of the Windows API: the narrow forms go through the ANSI code page and
// turn characters it lacks into "?" or look-alikes, in paths and command lines alike.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/text_util.hpp"
#include "platform/console_stream.hpp"
#include "platform/platform.hpp"

// The C runtime's own split of the wide command line, the words it hands to wmain. The
// C runtime exports it, but no header declares it. Unlike CommandLineToArgvW it needs no
// shell32.dll, whose loading would cost every run of the terminal a noticeable time.
struct CrtStartupInfo {
  int new_mode;
};
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the C runtime exports it under
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv,
                                                            wchar_t*** environment,
                                                            int expand_wildcards,
                                                            CrtStartupInfo* startup_info);

namespace pos::platform {
namespace {

// What to do with a UTF-16 code unit between 0xD800 and 0xDFFF that is not part of a
// surrogate pair.
enum class LoneSurrogate { Replace, Encode, Reject };

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 to UTF-8; nothing when `lone` is Reject and an unpaired surrogate occurs.
std::optional<std::string> utf8_from_utf16(std::wstring_view text, LoneSurrogate lone) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const auto next = static_cast<std::uint32_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (lone == LoneSurrogate::Reject) return std::nullopt;
      append_utf8(out, lone == LoneSurrogate::Encode ? unit : 0xFFFD);
      continue;
    }
    append_utf8(out, unit);
  }
  return out;
}

// The console output code page found at start, put back when the process ends: the
// console belongs to the shell the terminal was started from.
UINT g_previous_output_code_page = 0;

void restore_console_code_page() { SetConsoleOutputCP(g_previous_output_code_page); }

bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

Result<void> last_error() { return fail(system_error_text(static_cast<int>(GetLastError()))); }

}  // namespace

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string from_wide(std::wstring_view text) {
  return *utf8_from_utf16(text, LoneSurrogate::Replace);
}

void prepare_console() {
  // Text mode would write "\r\n" for every "\n"; the reports' bytes are exact. On input
  // it would drop the "\r" of "\r\n" and end the input at a Ctrl-Z byte.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A console shows the UTF-8 bytes as characters only under the UTF-8 code page; a
  // pipe or a file receives the bytes as they are and needs nothing.
  if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
    const UINT previous = GetConsoleOutputCP();
    if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      g_previous_output_code_page = previous;
      std::atexit(restore_console_code_page);
    }
  }
}

namespace detail {

int write_whole(Stream stream, std::string_view text) {
  const HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // A process started without the stream (from a window, say) has nowhere to write.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  while (!text.empty()) {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), wanted, &written, nullptr)) {
      return static_cast<int>(GetLastError());
    }
    text.remove_prefix(written);
  }
  return 0;
}

bool is_reader_gone(int code) {
  // A pipe whose reading end is closed: ERROR_NO_DATA while it closes, then
  // ERROR_BROKEN_PIPE; ERROR_PIPE_NOT_CONNECTED when no process is left at the other end
  // (what wine reports for a POSIX pipe whose reader has gone).
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace detail

std::size_t read_stdin(std::span<char> buffer) {
  // The C runtime reads a pipe, a file or a console alike, as many bytes as are there.
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(buffer.size(), 1u << 30));
  const int count = _read(_fileno(stdin), buffer.data(), wanted);
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::vector<std::string> command_line_words(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  CrtStartupInfo startup_info{0};
  // The words belong to the C runtime; they live as long as the process.
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup_info) < 0 || wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> words;
  words.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    words.push_back(*utf8_from_utf16(wide[i], LoneSurrogate::Encode));
  }
  return words;
}

Result<std::filesystem::path> current_executable_path() {
  // The path can be longer than MAX_PATH; the buffer grows until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return fail(system_error_text(static_cast<int>(GetLastError())));
    if (length < size) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(2 * buffer.size());
  }
}

std::string path_text(const std::filesystem::path& path) { return from_wide(path.native()); }

std::uint32_t process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::string system_error_text(int code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length == 0 || message == nullptr) {
    text = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(GetLastError()) + ")";
  } else {
    std::wstring_view view(message, length);
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r')) view.remove_suffix(1);
    text = from_wide(view);
  }
  if (message != nullptr) LocalFree(message);
  return text + " (os error " + std::to_string(code) + ")";
}

void* load_library(const char* name) {
  return LoadLibraryExW(to_wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* find_symbol(void* library, const char* symbol) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

Result<std::optional<std::string>> read_file_limited(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes) {
  // Shared as the C runtime's fopen shares it: a running executable, or a file another
  // program writes, can be read; a change under the read is found below.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail(system_error_text(static_cast<int>(GetLastError())));
  const auto close_and_fail = [file](DWORD error) -> Result<std::optional<std::string>> {
    CloseHandle(file);
    return fail(system_error_text(static_cast<int>(error)));
  };
  // A pipe or a device under this name is no file to read whole.
  if (GetFileType(file) != FILE_TYPE_DISK) return close_and_fail(ERROR_INVALID_FUNCTION);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return close_and_fail(GetLastError());
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    CloseHandle(file);
    return std::optional<std::string>();
  }
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + done, piece, &got, nullptr)) {
      return close_and_fail(GetLastError());
    }
    if (got == 0) break;
    done += got;
  }
  // A byte beyond the size read at the start: the file grew while it was read.
  char beyond = 0;
  DWORD more = 0;
  if (!ReadFile(file, &beyond, 1, &more, nullptr)) return close_and_fail(GetLastError());
  CloseHandle(file);
  if (done != bytes.size() || more > 0) return fail("it changed while it was read");
  return std::optional<std::string>(std::move(bytes));
}

Result<void> write_file_synced(const std::filesystem::path& path, std::string_view data,
                               std::filesystem::perms /*permissions*/) {
  // A link or junction under this name is opened itself, not followed: it is then found
  // not to be a plain file below instead of having the data written through it.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  const auto close_and_fail = [file](DWORD error) -> Result<void> {
    CloseHandle(file);
    return fail(system_error_text(static_cast<int>(error)));
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return close_and_fail(GetLastError());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return close_and_fail(ERROR_CANT_ACCESS_FILE);
  }
  std::size_t written = 0;
  while (written < data.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, data.data() + written, piece, &done, nullptr)) {
      return close_and_fail(GetLastError());
    }
    written += done;
  }
  if (!FlushFileBuffers(file)) return close_and_fail(GetLastError());
  if (!CloseHandle(file)) return last_error();
  return {};
}

namespace {

// Runs `operation` (true on success, the error in GetLastError otherwise) until it succeeds
// or fails for another reason than a file that another program holds open (a sharing
// violation, or "access denied" for a file opened without delete sharing), pausing a
// little longer each time, up to k_held_file_wait in all.
template <class Operation>
Result<void> retry_while_held(Operation operation) {
  DWORD pause_ms = 20;
  DWORD waited_ms = 0;
  const auto limit_ms = static_cast<DWORD>(k_held_file_wait.count());
  while (true) {
    if (operation()) return {};
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
        waited_ms >= limit_ms) {
      return fail(system_error_text(static_cast<int>(error)));
    }
    const DWORD pause = std::min(pause_ms, limit_ms - waited_ms);
    Sleep(pause);
    waited_ms += pause;
    pause_ms = std::min<DWORD>(pause_ms * 2, 1000);
  }
}

}  // namespace

Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Renaming a running executable is allowed: Windows maps its image with delete sharing.
  return retry_while_held([&] {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  });
}

Result<void> remove_file(const std::filesystem::path& path) {
  return retry_while_held([&] {
    if (DeleteFileW(path.c_str())) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      SetLastError(ERROR_SUCCESS);
      return true;
    }
    return false;
  });
}

Result<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (!CreateHardLinkW(link.c_str(), existing.c_str(), nullptr)) return last_error();
  return {};
}

namespace {

// The volume and the file index of `path` (itself, not what a link names), which tell one
// file from another; nothing when it cannot be opened. Asking for no access at all, the
// open is refused by no sharing mode of another program.
std::optional<std::pair<DWORD, std::uint64_t>> file_identity(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL read = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!read) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto first = file_identity(a);
  return first && first == file_identity(b);
}

void sync_directory(const std::filesystem::path& /*directory*/) {}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  return utf8_from_utf16(path.filename().native(), LoneSurrogate::Reject);
}

void append_command_line_word(std::wstring& line, std::wstring_view word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += word;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    line += c;
    backslashes = 0;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  std::swap(m_handle, other.m_handle);
  return *this;
}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  if (m_handle != k_none) CloseHandle(m_handle);
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  // Shared for every use but the lock itself, so that holders of other handles are not
  // turned away by the sharing mode; a link under the name is opened, not followed.
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(system_error_text(static_cast<int>(GetLastError())));
  }
  FileLock lock(file);
  OVERLAPPED whole_file{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &whole_file)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return std::optional<FileLock>();
    }
    return fail(system_error_text(static_cast<int>(error)));
  }
  return std::optional<FileLock>(std::move(lock));
}

namespace {

// A handle closed when the object goes.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : m_handle(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  HANDLE get() const { return m_handle; }
  HANDLE* out() { return &m_handle; }
  void reset() {
    if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle = nullptr;
};

// A pipe whose end for the child can be inherited and whose end for this process cannot.
bool make_pipe(OwnedHandle& ours, OwnedHandle& theirs, bool child_reads, DWORD size) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inheritable, size)) return false;
  *ours.out() = child_reads ? write : read;
  *theirs.out() = child_reads ? read : write;
  SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0);
  return true;
}

// Waits until no process of `job` is left: TerminateJobObject only starts their end.
void wait_until_empty(HANDLE job) {
  for (int waited_ms = 0; waited_ms < 10000; ++waited_ms) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0) {
      return;
    }
    Sleep(1);
  }
}

// The attribute of a process start that hands the new process exactly these handles, each
// inheritable, and nothing else of this process: otherwise it gets every inheritable
// handle this process has, its standard streams among them, and a reader of those waits
// for as long as the new process, or anything it passes them on to, holds them.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::initializer_list<HANDLE> handles) {
    for (HANDLE handle : handles) {
      // Each one once: a list that names a handle twice is refused.
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
          std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end()) {
        m_handles.push_back(handle);
      }
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_storage.resize(size);
    if (!InitializeProcThreadAttributeList(attributes(), 1, 0, &size)) {
      m_error = GetLastError();
      return;
    }
    m_initialized = true;
    if (!UpdateProcThreadAttribute(attributes(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   m_handles.data(), m_handles.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      m_error = GetLastError();
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (m_initialized) DeleteProcThreadAttributeList(attributes());
  }
  /// 0 when the attribute is ready, otherwise the system's error.
  DWORD error() const { return m_error; }
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
  }

 private:
  std::vector<HANDLE> m_handles;
  std::vector<unsigned char> m_storage;
  bool m_initialized = false;
  DWORD m_error = 0;
};

// What the thread that reads a program's output shares with run_with_time_limit.
struct OutputReader {
  HANDLE pipe = nullptr;
  std::string output;
};

// Reads the program's output until the pipe ends or the read is cancelled.
DWORD WINAPI read_output(void* parameter) {
  auto& reader = *static_cast<OutputReader*>(parameter);
  char buffer[16384];
  DWORD n = 0;
  while (ReadFile(reader.pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    const std::size_t room =
        k_max_captured_output - std::min(reader.output.size(), k_max_captured_output);
    reader.output.append(buffer, std::min<std::size_t>(room, n));
  }
  return 0;
}

// Waits until the reading thread has stopped, once the job has no process left. What the
// job's processes wrote is in the pipe then, and the reader takes it without waiting; a
// read that still waits waits for a process outside the job that holds the pipe's writing
// end (one that a process of the job handed it to), which may hold it for ever. Such a
// read is cancelled, as often as it takes, so that the run ends with its program, as it
// does on POSIX.
void stop_reader(HANDLE thread) {
  while (WaitForSingleObject(thread, 10) == WAIT_TIMEOUT) CancelSynchronousIo(thread);
}

}  // namespace

Result<Finished> run_with_time_limit(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     std::chrono::milliseconds time_limit,
                                     const StartOptions& options) {
  std::wstring command_line;
  append_command_line_word(command_line,
                           options.argv0.empty() ? program.native() : to_wide(options.argv0));
  for (const std::string& arg : args) {
    command_line += L' ';
    append_command_line_word(command_line, to_wide(arg));
  }
  const auto start_failed = [](DWORD error) -> Result<Finished> {
    return fail("could not be started: " + system_error_text(static_cast<int>(error)));
  };

  // The program and whatever it starts run in a job that ends them all when it is closed.
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) return start_failed(GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return start_failed(GetLastError());
  }

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_EXISTING, 0, nullptr));
  OwnedHandle output_ours;
  OwnedHandle output_theirs;
  OwnedHandle input_ours;
  OwnedHandle input_theirs;
  if (!make_pipe(output_ours, output_theirs, false, 0)) return start_failed(GetLastError());
  // The pipe holds the whole input, so that writing it never waits for the reader.
  if (!options.input.empty() &&
      !make_pipe(input_ours, input_theirs, true, static_cast<DWORD>(options.input.size() + 1))) {
    return start_failed(GetLastError());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = options.input.empty() ? null_device.get() : input_theirs.get();
  startup.StartupInfo.hStdOutput = output_theirs.get();
  startup.StartupInfo.hStdError = null_device.get();
  // Its three streams and nothing else of this process's: the streams of this process stay
  // out of reach of the program and of whatever it starts (under wine, the console host
  // that a start without a window gets, which takes every inheritable handle it can).
  InheritedHandles inherited{startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                             startup.StartupInfo.hStdError};
  if (inherited.error() != 0) return start_failed(inherited.error());
  startup.lpAttributeList = inherited.attributes();
  PROCESS_INFORMATION process{};
  // Started suspended, so that it is in the job before it can start anything.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      nullptr, &startup.StartupInfo, &process)) {
    return start_failed(GetLastError());
  }
  OwnedHandle process_handle(process.hProcess);
  OwnedHandle thread_handle(process.hThread);
  output_theirs.reset();
  input_theirs.reset();
  null_device.reset();
  if (!AssignProcessToJobObject(job.get(), process_handle.get())) {
    const DWORD error = GetLastError();
    TerminateProcess(process_handle.get(), 1);
    return start_failed(error);
  }
  ResumeThread(thread_handle.get());

  if (!options.input.empty()) {
    DWORD written = 0;
    WriteFile(input_ours.get(), options.input.data(), static_cast<DWORD>(options.input.size()),
              &written, nullptr);
    input_ours.reset();
  }
  // The output is read beside the wait; the read ends when every process of the job that
  // holds the pipe has ended, which the end of the job makes sure of, or is ended then.
  OutputReader reader{output_ours.get(), {}};
  OwnedHandle reader_thread(CreateThread(nullptr, 0, read_output, &reader, 0, nullptr));
  if (reader_thread.get() == nullptr) {
    const DWORD error = GetLastError();
    TerminateJobObject(job.get(), 1);
    wait_until_empty(job.get());
    return start_failed(error);
  }

  const auto wait_ms = static_cast<DWORD>(std::min<std::int64_t>(time_limit.count(), INFINITE - 1));
  const DWORD waited = WaitForSingleObject(process_handle.get(), wait_ms);
  const DWORD wait_error = GetLastError();
  // The job ends as a whole: the program (when its time is up) and what it left running.
  TerminateJobObject(job.get(), 1);
  wait_until_empty(job.get());
  job.reset();
  stop_reader(reader_thread.get());
  Finished finished;
  finished.output = std::move(reader.output);
  if (waited == WAIT_FAILED) {
    return fail("could not be waited for: " + system_error_text(static_cast<int>(wait_error)));
  }
  if (waited != WAIT_OBJECT_0) {
    return fail(
        "did not end within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) +
        " seconds");
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process_handle.get(), &exit_code);
  finished.exit_status = static_cast<int>(exit_code);
  return finished;
}

Result<ProcessHandle> start_successor(const std::filesystem::path& program,
                                      const std::string& argv0,
                                      const std::vector<std::string>& args) {
  const auto start_failed = [](DWORD error) -> Result<ProcessHandle> {
    return fail("could not be started: " + system_error_text(static_cast<int>(error)));
  };
  // A handle of this process, for the new one to wait on: unlike a process identifier it
  // cannot come to name another process once this one has ended.
  OwnedHandle self;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), self.out(),
                       SYNCHRONIZE, TRUE, 0)) {
    return start_failed(GetLastError());
  }
  std::wstring command_line;
  append_command_line_word(command_line, to_wide(argv0));
  for (const std::string& arg : args) {
    command_line += L' ';
    append_command_line_word(command_line, to_wide(arg));
  }
  command_line += L' ';
  command_line += std::to_wstring(reinterpret_cast<std::uintptr_t>(self.get()));

  // The standard streams go to the new process too, so that its lines reach whoever reads
  // this one's (and a reader of a pipe waits for them).
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* const streams[] = {&startup.StartupInfo.hStdInput, &startup.StartupInfo.hStdOutput,
                             &startup.StartupInfo.hStdError};
  const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE passed[3] = {};
  for (int i = 0; i < 3; ++i) {
    *streams[i] = GetStdHandle(which[i]);
    if (*streams[i] != nullptr && *streams[i] != INVALID_HANDLE_VALUE &&
        SetHandleInformation(*streams[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      passed[i] = *streams[i];
    }
  }
  // Those and the handle of this process, nothing else this process holds: the new process
  // lives on after this one, and whatever it held would stay held as long.
  InheritedHandles inherited{passed[0], passed[1], passed[2], self.get()};
  if (inherited.error() != 0) return start_failed(inherited.error());
  startup.lpAttributeList = inherited.attributes();
  PROCESS_INFORMATION process{};
  // Out of this process's job where the job allows it (a scheduled task's job may end
  // with this process); otherwise in it.
  BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                CREATE_BREAKAWAY_FROM_JOB | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                nullptr, &startup.StartupInfo, &process);
  if (!started && GetLastError() == ERROR_ACCESS_DENIED) {
    started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                             &process);
  }
  if (!started) return start_failed(GetLastError());
  CloseHandle(process.hThread);
  return static_cast<ProcessHandle>(process.hProcess);
}

void end_successor(ProcessHandle process) {
  const auto handle = static_cast<HANDLE>(process);
  TerminateProcess(handle, 1);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

Result<void> wait_for_predecessor(std::string_view handle_text) {
  const auto number = read_decimal(handle_text);
  if (number.error != std::errc{} || number.value == 0) {
    return fail("not a handle of the process that started this one: " + std::string(handle_text));
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle inherited under the number given
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number.value));
  if (WaitForSingleObject(handle, INFINITE) == WAIT_FAILED) return last_error();
  CloseHandle(handle);
  return {};
}

}  // namespace pos::platform
