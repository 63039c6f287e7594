// The POSIX side of the platform layer: the terminal as built and tested on Linux.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/console_stream.hpp"
#include "platform/platform.hpp"

namespace pos::platform {

void prepare_console() {
  // A reader that closes the pipe early shows as a failed write (EPIPE), which the run
  // ends quietly on, instead of a signal that would kill the process in mid-write.
  ::signal(SIGPIPE, SIG_IGN);
}

namespace detail {

int write_whole(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool is_reader_gone(int code) { return code == EPIPE; }

}  // namespace detail

std::size_t read_stdin(std::span<char> buffer) {
  while (true) {
    const ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return 0;
  }
}

std::vector<std::string> command_line_words(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(system_error_text(ec.value()));
  return path;
}

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string system_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

void* load_library(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* find_symbol(void* library, const char* symbol) {
  return library == nullptr ? nullptr : ::dlsym(library, symbol);
}

namespace {

// Closes `fd` and returns the failure for `error`, keeping the first error seen.
Result<void> close_and_fail(int fd, int error) {
  ::close(fd);
  return fail(system_error_text(error));
}

}  // namespace

Result<std::optional<std::string>> read_file_limited(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes) {
  // Without blocking: a FIFO under this name would wait for a writer; it is refused below,
  // with anything else that is not a plain file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(system_error_text(errno));
  const auto close_and_fail = [fd](int error) -> Result<std::optional<std::string>> {
    ::close(fd);
    return fail(system_error_text(error));
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return close_and_fail(errno);
  if (!S_ISREG(info.st_mode)) return close_and_fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) {
    ::close(fd);
    return std::optional<std::string>();
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return close_and_fail(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A byte beyond the size read at the start: the file grew while it was read.
  char beyond = 0;
  ssize_t more = 0;
  do {
    more = ::read(fd, &beyond, 1);
  } while (more < 0 && errno == EINTR);
  if (more < 0) return close_and_fail(errno);
  ::close(fd);
  if (done != bytes.size() || more > 0) return fail("it changed while it was read");
  return std::optional<std::string>(std::move(bytes));
}

Result<void> write_file_synced(const std::filesystem::path& path, std::string_view data,
                               std::filesystem::perms permissions) {
  // A symbolic link under this name is not followed (ELOOP): a later rename would move
  // the link, not the data. Anything else that is not a plain file is refused too.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) return close_and_fail(fd, errno);
  if (!S_ISREG(info.st_mode)) return close_and_fail(fd, EINVAL);
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return close_and_fail(fd, errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The mode is set on the open file, so it is flushed together with the data; a file
  // that existed before keeps its old mode otherwise, and the umask has no say.
  const auto mode = static_cast<mode_t>(permissions & std::filesystem::perms::mask);
  if (::fchmod(fd, mode) != 0) return close_and_fail(fd, errno);
  if (::fsync(fd) != 0) return close_and_fail(fd, errno);
  if (::close(fd) != 0) return fail(system_error_text(errno));
  return {};
}

Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(system_error_text(errno));
  return {};
}

Result<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself, never its target.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0) {
    return fail(system_error_text(errno));
  }
  return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void sync_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  // A well-formed UTF-8 sequence: no stray continuation bytes, no overlong forms, no
  // surrogates, nothing above U+10FFFF.
  std::size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return std::nullopt;
    }
    if (i + length > name.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(name[i + k]);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (byte < min || byte > max) return std::nullopt;
    }
    i += length;
  }
  return name;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  std::swap(m_handle, other.m_handle);
  return *this;
}

FileLock::~FileLock() {
  if (m_handle != k_none) ::close(m_handle);  // closing releases the lock
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  // flock locks belong to the open file, so a second open of the same file conflicts even
  // inside one process; a link under the name is not followed.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(system_error_text(errno));
  FileLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(system_error_text(errno));
  }
  return std::optional<FileLock>(std::move(lock));
}

namespace {

// Writes to the pipe `fd`, whose reader may have ended, without the SIGPIPE that would end
// this process: the signal is held back for the write and taken away again if it came.
ssize_t write_to_pipe(int fd, std::string_view data) {
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = ::write(fd, data.data(), data.size());
  const int error = errno;
  if (written < 0 && error == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

// Reads what `fd` holds now into `output`, keeping at most k_max_captured_output bytes;
// false at the end of the stream or on an error.
bool read_available(int fd, std::string& output) {
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room =
          k_max_captured_output - std::min(output.size(), k_max_captured_output);
      output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

Result<Finished> run_with_time_limit(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     std::chrono::milliseconds time_limit,
                                     const StartOptions& options) {
#ifdef __linux__
  // What the program starts is orphaned when the group is ended; as a subreaper this
  // process inherits those orphans, so that it can wait until the last of them is gone
  // instead of leaving them to an init that may never collect them.
  static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)subreaper;
#endif
  std::vector<std::string> words{options.argv0.empty() ? program.native() : options.argv0};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // Both pipes close on exec here; the child gets its ends as its streams, which do not.
  int out_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return fail("could not be started: " + system_error_text(errno));
  }
  if (!options.input.empty() && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail("could not be started: " + system_error_text(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_pipe[0] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A group of its own: whatever it starts is in it too, and ends with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = 0;
  const int error =
      ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (error != 0) {
    ::close(out_pipe[0]);
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    return fail("could not be started: " + system_error_text(error));
  }
  ::fcntl(out_pipe[0], F_SETFL, ::fcntl(out_pipe[0], F_GETFL) | O_NONBLOCK);
  int input_fd = in_pipe[1];
  std::string_view input = options.input;
  if (input_fd >= 0) ::fcntl(input_fd, F_SETFL, ::fcntl(input_fd, F_GETFL) | O_NONBLOCK);
  int output_fd = out_pipe[0];
  Finished finished;

  // Feeds the input and collects the output until the program ends or the time is up. A
  // process it started may keep the output open after it ended, so its end is looked for
  // (without collecting it, which keeps its group's number from being reused) at least
  // every few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  bool timed_out = false;
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (output_fd >= 0) watched[count++] = {output_fd, POLLIN, 0};
    if (input_fd >= 0) watched[count++] = {input_fd, POLLOUT, 0};
    const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), count > 0 ? 10 : 1));
    if (::poll(watched, count, wait_ms) <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (watched[i].fd == input_fd) {
        const ssize_t n = write_to_pipe(input_fd, input);
        if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
          ::close(input_fd);
          input_fd = -1;
        }
      } else if (!read_available(output_fd, finished.output)) {
        ::close(output_fd);
        output_fd = -1;
      }
    }
  }
  // The group ends as a whole, the program (when its time is up) and what it left running.
  ::kill(-child, SIGKILL);
  if (input_fd >= 0) ::close(input_fd);
  if (output_fd >= 0) {
    read_available(output_fd, finished.output);
    ::close(output_fd);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The rest of the group, which this process has inherited as their parents ended.
  while (::waitpid(-child, nullptr, 0) > 0 || errno == EINTR) {
  }
  if (timed_out) {
    return fail(
        "did not end within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) +
        " seconds");
  }
  if (WIFEXITED(status)) {
    finished.exit_status = WEXITSTATUS(status);
    return finished;
  }
  return fail("ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace pos::platform
