#include "test_util.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/version_record.hpp"
#include "platform/platform.hpp"

#ifdef _WIN32
// windows.h comes first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <random>
#include <stdexcept>
#include <thread>

namespace pos::test {
namespace {

// UTF-8 to UTF-16 for the wide calls. The three-byte forms of surrogates (as the terminal
// keeps an unpaired surrogate of its command line) become those surrogates again, so a
// word goes to the program as the test wrote it; other invalid bytes become U+FFFD.
std::wstring widen(std::string_view text) {
  std::wstring out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const auto continuation = [&](std::size_t at) {
    return at < text.size() && (byte(at) & 0xC0) == 0x80;
  };
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
      code = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
      code = ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      length = 3;
      if (code < 0x800) code = 0xFFFD, length = 1;
    } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      code = ((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
             (byte(i + 3) & 0x3Fu);
      length = 4;
      if (code < 0x10000 || code > 0x10FFFF) code = 0xFFFD, length = 1;
    }
    if (code >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(code);
    }
    i += length;
  }
  return out;
}

// One pipe; the end given to the child is inheritable, ours is not.
struct Pipe {
  HANDLE ours = nullptr;
  HANDLE child = nullptr;
};

Pipe make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  Pipe pipe = child_reads ? Pipe{write, read} : Pipe{read, write};
  SetHandleInformation(pipe.ours, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

void drain(HANDLE from, std::string& into) {
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  // The program's full path is resolved here, before the child's working folder applies.
  const std::wstring application = std::filesystem::absolute(std::filesystem::path(program));
  // argv[0] is read up to the closing quote, with no escapes.
  std::wstring line = L"\"" + widen(options.argv0.empty() ? program : options.argv0) + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    platform::append_command_line_word(line, widen(arg));
  }

  Pipe in = make_pipe(true);
  Pipe out = make_pipe(false);
  Pipe err = make_pipe(false);
  if (options.stdout_to == StdoutTo::ClosedPipe) {
    CloseHandle(out.ours);
    out.ours = nullptr;
  } else if (options.stdout_to == StdoutTo::Unwritable) {
    // The program's own file, open for reading only: every write to it is refused.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    CloseHandle(out.ours);
    CloseHandle(out.child);
    out.ours = nullptr;
    out.child = CreateFileW(application.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out.child == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + program);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.child;
  startup.hStdOutput = out.child;
  startup.hStdError = err.child;
  PROCESS_INFORMATION process{};
  const std::wstring cwd = options.cwd.empty() ? std::wstring() : options.cwd.wstring();
  // Under wine a start now and then fails inside wine itself (ERROR_INTERNAL_ERROR, about
  // once in some thousand starts); that is no outcome of the program, so it is tried again.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  const DWORD start_error = GetLastError();
  CloseHandle(in.child);
  CloseHandle(out.child);
  CloseHandle(err.child);
  if (!started) {
    CloseHandle(in.ours);
    if (out.ours != nullptr) CloseHandle(out.ours);
    CloseHandle(err.ours);
    throw std::runtime_error("CreateProcessW failed for " + program + " (error " +
                             std::to_string(start_error) + ")");
  }
  CloseHandle(process.hThread);

  // Feed the input and drain both outputs at the same time so that no pipe fills up.
  RunResult result;
  std::thread writer([&] {
    DWORD written = 0;
    std::size_t offset = 0;
    while (offset < options.input.size() &&
           WriteFile(in.ours, options.input.data() + offset,
                     static_cast<DWORD>(options.input.size() - offset), &written, nullptr)) {
      offset += written;
    }
    CloseHandle(in.ours);
  });
  std::thread out_reader([&] {
    if (out.ours != nullptr) drain(out.ours, result.out);
  });
  std::thread err_reader([&] { drain(err.ours, result.err); });

  const DWORD limit =
      options.timeout.count() > 0 ? static_cast<DWORD>(options.timeout.count()) : INFINITE;
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    result.timed_out = true;
  }
  writer.join();
  out_reader.join();
  err_reader.join();
  if (out.ours != nullptr) CloseHandle(out.ours);
  CloseHandle(err.ours);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
  return result;
}

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base /
        ("zpos-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec) && !ec) {
      m_path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

}  // namespace pos::test

#else  // POSIX

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace pos::test {
namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  const std::string& input = options.input;
  const std::string& argv0 = options.argv0;
  // A program may end without reading its input; writing to it must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  // Closed on exec, so that a program that another thread starts meanwhile does not hold
  // these pipes open; this program gets its ends as its streams, which stay open.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  if (options.stdout_to == StdoutTo::Unwritable) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Every write to a pipe that nobody can read fails with EPIPE.
  if (options.stdout_to == StdoutTo::ClosedPipe) ::close(out_pipe[0]);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    if (fd == out_pipe[0] && options.stdout_to == StdoutTo::ClosedPipe) continue;
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }
  std::vector<std::string> words;
  words.push_back(argv0.empty() ? program : argv0);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + program);

  // Feed the input and drain both outputs together so that no pipe fills up.
  set_nonblocking(in_pipe[1]);
  std::size_t written = 0;
  if (input.empty()) ::close(in_pipe[1]);
  RunResult result;
  bool in_open = !input.empty(), err_open = true;
  bool out_open = options.stdout_to != StdoutTo::ClosedPipe;
  std::array<char, 65536> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (out_open || err_open) {
    int wait_ms = -1;
    if (options.timeout.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_open) fds.push_back({in_pipe[1], POLLOUT, 0});
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_pipe[1]) {
        const auto n = ::write(p.fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || written == input.size()) {
          ::close(in_pipe[1]);
          in_open = false;
        }
        continue;
      }
      const auto n = ::read(p.fd, buffer.data(), buffer.size());
      if (n > 0) {
        (p.fd == out_pipe[0] ? result.out : result.err)
            .append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        (p.fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in_open) ::close(in_pipe[1]);
  if (options.stdout_to != StdoutTo::ClosedPipe) ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zpos-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

}  // namespace pos::test

#endif

namespace pos::test {

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input, const std::string& argv0) {
  return run_program(program, args, RunOptions{input, argv0, {}, {}});
}

RunResult run_pos(const std::vector<std::string>& args, const std::string& input) {
  return run_program(POS_EXE_PATH, args, input);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string next_version(std::string_view version) {
  const std::size_t dot = version.rfind('.');
  const std::size_t begin = dot == std::string_view::npos ? 0 : dot + 1;
  std::string next(version);
  if (begin == next.size() || next.find_first_not_of("0123456789", begin) != std::string::npos) {
    throw std::runtime_error("next_version: '" + next + "' does not end with a number");
  }
  if (version.substr(begin) == "18446744073709551615") return next + ".1";
  // The last number plus one, in decimal: trailing 9s become 0s, and a 1 goes in front
  // when they were all 9s.
  std::size_t i = next.size();
  while (i > begin && next[i - 1] == '9') next[--i] = '0';
  if (i == begin) {
    next.insert(begin, 1, '1');
  } else {
    ++next[i - 1];
  }
  return next;
}

std::string with_embedded_version(std::string bytes, std::string_view version) {
  const std::string marker(k_version_record_marker);
  for (std::size_t at = bytes.find(marker); at != std::string::npos;
       at = bytes.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos || end == start || end - start > k_max_embedded_version) continue;
    // The record's room: the old version and the NUL bytes after it, up to the longest
    // version and its closing NUL.
    std::size_t room = end;
    while (room < bytes.size() && room < start + k_max_embedded_version + 1 &&
           bytes[room] == '\0') {
      ++room;
    }
    if (version.size() + 1 > room - start) {
      throw std::runtime_error("with_embedded_version: '" + std::string(version) +
                               "' is longer than the record has room for");
    }
    bytes.replace(start, room - start,
                  std::string(version) + std::string(room - start - version.size(), '\0'));
    return bytes;
  }
  bytes += marker;
  bytes += version;
  bytes += '\0';
  return bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pos::test
