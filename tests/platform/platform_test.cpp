#include "platform/platform.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.hpp"

namespace pos::platform {
namespace {

namespace fs = std::filesystem;

using test::read_file;

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

TEST(CommandLineTest, WordsArriveAsTyped) {
  // Each word goes through the program's command line and comes back on its standard
  // output: on Windows through the quoting of the C runtime's rules, the wide command line
  // and a stream in binary mode.
  const std::vector<std::string> words = {
      "plain",
      "",
      "two words",
      "tab\tinside",
      "quote\"inside",
      "back\\slash",
      "trailing backslash\\",
      "\\\"escaped quote",
      "\\\\",
      "\xE3\x80\x80"
      "8901030383458",  // U+3000 IDEOGRAPHIC SPACE, trimmed by scan
      "🏪✅❌",
      "ज़ेन्थोरिया",
      "line\nfeed",
      // An unpaired surrogate (U+D800) in its three-byte form: no valid UTF-8, but it comes
      // back as it went, so the terminal sees invalid text as such.
      "\xED\xA0\x80",
      "--",
      "-h",
  };
  std::string expected;
  for (const std::string& word : words) {
    expected += std::to_string(word.size()) + ":" + word + "\n";
  }
  const auto run = test::run_program(POS_ECHO_WORDS_PATH, words);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected);
}

TEST(FileTest, NamesBeyondAsciiSurviveEveryCall) {
  test::TempDir dir;
  const fs::path folder = dir.path() / utf8_path("कैश-🏪");
  fs::create_directory(folder);
  const fs::path staged = folder / utf8_path("नया.bin");
  const fs::path target = folder / utf8_path("पुराना.bin");

  const auto written = write_file_synced(staged, "payload", fs::perms::owner_all);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(staged), "payload");
  const auto renamed = rename_replacing(staged, target);
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(read_file(target), "payload");
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(file_name_text(target), "पुराना.bin");
  EXPECT_TRUE(path_text(target).ends_with("कैश-🏪/पुराना.bin") ||
              path_text(target).ends_with("कैश-🏪\\पुराना.bin"))
      << path_text(target);
}

TEST(FileTest, ReadsWholeFilesUpToTheLimit) {
  test::TempDir dir;
  const fs::path file = dir.path() / utf8_path("बिल.bin");
  std::string bytes(70'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_file_synced(file, bytes, fs::perms::owner_all));
  const fs::path empty = dir.path() / "empty";
  ASSERT_TRUE(write_file_synced(empty, "", fs::perms::owner_all));

  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {file, UINT64_MAX, bytes},
      {file, bytes.size(), bytes},
      {file, bytes.size() - 1, std::nullopt},
      {empty, 0, std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(path_text(c.path) + " limit " + std::to_string(c.limit));
    const auto read = read_file_limited(c.path, c.limit);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
  // What cannot be read says why, in the system's words; a FIFO is refused at once, not
  // waited on.
  std::vector<fs::path> unreadable_paths = {dir.path() / "missing", dir.path()};
#ifndef _WIN32
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  unreadable_paths.push_back(fifo);
#endif
  for (const fs::path& unreadable : unreadable_paths) {
    SCOPED_TRACE(path_text(unreadable));
    const auto read = read_file_limited(unreadable, UINT64_MAX);
    ASSERT_FALSE(read);
    EXPECT_TRUE(std::regex_match(read.error(), std::regex("[^\r\n]+ \\(os error [0-9]+\\)")))
        << read.error();
  }
}

TEST(FileTest, RenameFailureCarriesTheSystemText) {
  test::TempDir dir;
  const auto renamed = rename_replacing(dir.path() / "missing", dir.path() / "other");
  ASSERT_FALSE(renamed);
  // The text itself is the system's and differs between systems; its form does not.
  EXPECT_TRUE(std::regex_match(renamed.error(), std::regex("[^\r\n]+ \\(os error [0-9]+\\)")))
      << renamed.error();
}

TEST(SystemErrorTextTest, TextThenCodeOnOneLine) {
  for (int code : {2, 5, 13}) {
    SCOPED_TRACE(code);
    const std::string text = system_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(suffix)) << text;
    EXPECT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

TEST(ProcessTest, ExecutablePathNamesThisProgram) {
  const auto path = current_executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute()) << path_text(*path);
  EXPECT_TRUE(path->filename().string().starts_with("platform_test")) << path_text(*path);
  EXPECT_TRUE(fs::exists(*path));
}

TEST(FileLockTest, OneHolderAtATimeAndFreedWhenReleased) {
  test::TempDir dir;
  const fs::path path = dir.path() / "lock";
  auto first = try_lock_file(path);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  // A second lock of the same file is refused, also inside one process.
  auto second = try_lock_file(path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->has_value());
  first->reset();
  auto third = try_lock_file(path);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->has_value());

  auto nowhere = try_lock_file(dir.path() / "missing" / "lock");
  EXPECT_FALSE(nowhere);
}

TEST(HardLinkTest, SecondNameKeepsTheBytesWhenTheFirstIsReplaced) {
  test::TempDir dir;
  const fs::path first = dir.path() / "terminal";
  const fs::path second = dir.path() / "terminal.old";
  const fs::path replacement = dir.path() / "new";
  std::ofstream(first, std::ios::binary) << "old build";
  std::ofstream(replacement, std::ios::binary) << "new build";

  ASSERT_TRUE(hard_link(first, second));
  ASSERT_TRUE(rename_replacing(replacement, first));
  EXPECT_EQ(read_file(first), "new build");
  EXPECT_EQ(read_file(second), "old build");

  // A name that is taken is not replaced.
  const auto taken = hard_link(first, second);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().ends_with(")")) << taken.error();
  EXPECT_EQ(read_file(second), "old build");
}

TEST(RunWithTimeLimitTest, ExitStatusTimeLimitAndStartFailure) {
  using namespace std::chrono_literals;
  const fs::path program = POS_ECHO_WORDS_PATH;
  auto zero = run_with_time_limit(program, {"--exit", "0"}, 60s);
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(zero->exit_status, 0);
  auto seven = run_with_time_limit(program, {"--exit", "7"}, 60s);
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->exit_status, 7);
  // Words with blanks, quotes and backslashes arrive as single words.
  auto counted = run_with_time_limit(program, {"--count", "a b", "c\"d", "e\\", "", "f g\\"}, 60s);
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->exit_status, 5);

  auto slow = run_with_time_limit(program, {"--sleep", "30000"}, 1s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "did not end within 1 seconds");

  test::TempDir dir;
  auto missing = run_with_time_limit(dir.path() / "no-such-program", {}, 60s);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not be started: ")) << missing.error();
}

TEST(RunWithTimeLimitTest, NameInputAndOutput) {
  using namespace std::chrono_literals;
  // The program sees the name it is started under and the input it is given, and what it
  // writes comes back.
  StartOptions options;
  options.argv0 = "started-as";
  options.input = "one line\n";
  auto echoed = run_with_time_limit(POS_ECHO_WORDS_PATH, {"--echo-input"}, 60s, options);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->exit_status, 0);
  EXPECT_EQ(echoed->output, "started-as\none line\n");

  // Output beyond what is kept is read and dropped: the program is not held up by it.
  auto flood = run_with_time_limit(POS_ECHO_WORDS_PATH, {"--flood", "1000000"}, 60s);
  ASSERT_TRUE(flood) << flood.error();
  EXPECT_EQ(flood->exit_status, 0);
  EXPECT_EQ(flood->output, std::string(k_max_captured_output, 'x'));
}

// Whether the process `pid` still runs (or waits to be collected).
bool process_exists(std::uint32_t pid) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

TEST(RunWithTimeLimitTest, EndsEverythingTheProgramStarted) {
  // A program that starts a child of its own and hangs, and one that leaves its child
  // hanging when it ends: neither child outlives the run. The child names itself in a file
  // before its parent hangs or ends.
#ifdef _WIN32
  const std::chrono::seconds limit{10};  // wine starts a process slowly
#else
  const std::chrono::seconds limit{3};
#endif
  struct Case {
    const char* mode;
    bool times_out;
  };
  const Case cases[] = {{"--spawn-and-hang", true}, {"--spawn-and-exit", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    test::TempDir dir;
    const fs::path named = dir.path() / "child.pid";
    auto run = run_with_time_limit(POS_ECHO_WORDS_PATH, {c.mode, named.string()}, limit);
    if (c.times_out) {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error(), "did not end within " + std::to_string(limit.count()) + " seconds");
    } else {
      ASSERT_TRUE(run) << run.error();
      EXPECT_EQ(run->exit_status, 0);
    }
    const std::string pid = read_file(named);
    ASSERT_FALSE(pid.empty()) << "the child did not start within " << limit.count() << " s";
    EXPECT_FALSE(process_exists(static_cast<std::uint32_t>(std::stoul(pid))));
  }
}

TEST(RunWithTimeLimitTest, EndsWithItsProgramWhileAnotherProcessHoldsItsOutput) {
  // A program that writes a line, hands its standard output on to a process outside its
  // job (Windows: the one that started it) or process group (POSIX: a child in a session of
  // its own) and ends: the run ends with it, with the line, although the output's pipe is
  // still open.
  using namespace std::chrono_literals;
  test::TempDir dir;
  const fs::path named = dir.path() / "holder";
#ifdef _WIN32
  // Were the run to wait for the pipe's end, the copy that keeps it open is closed after a
  // minute, so that the test fails instead of waiting for ever.
  std::atomic<bool> ended{false};
  std::atomic<bool> released{false};
  std::thread guard([&] {
    for (int waited = 0; waited < 600 && !ended; ++waited) std::this_thread::sleep_for(100ms);
    if (ended) return;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the number of the copy in this process
    CloseHandle(
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(read_file(named)))));
    released = true;
  });
#endif
  auto run = run_with_time_limit(POS_ECHO_WORDS_PATH, {"--lend-output", named.string()}, 10s);
#ifdef _WIN32
  ended = true;
  guard.join();
  EXPECT_FALSE(released) << "the run waited for the end of the output's pipe";
  if (!released && !read_file(named).empty()) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the number of the copy in this process
    CloseHandle(
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(read_file(named)))));
  }
#else
  // The holder is a child of this process now (the runs collect what their programs leave).
  const std::string holder = read_file(named);
  if (!holder.empty()) {
    const auto pid = static_cast<pid_t>(std::stol(holder));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
#endif
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 0);
  EXPECT_EQ(run->output, "lent\n");
}

#ifdef _WIN32
TEST(RunWithTimeLimitTest, ProgramAndSuccessorGetNothingButTheirStreams) {
  // A handle of this process that may be inherited, as its own standard streams may be,
  // reaches neither a program it runs nor a successor it starts: a reader of that pipe is
  // not kept waiting by them.
  using namespace std::chrono_literals;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  const std::string number = std::to_string(reinterpret_cast<std::uintptr_t>(write));
  auto run = run_with_time_limit(POS_ECHO_WORDS_PATH, {"--write-to", number}, 10s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_status, 0);
  auto successor = start_successor(POS_ECHO_WORDS_PATH, "echo_words", {"--write-to", number});
  ASSERT_TRUE(successor) << successor.error();
  WaitForSingleObject(static_cast<HANDLE>(*successor), INFINITE);
  CloseHandle(static_cast<HANDLE>(*successor));
  CloseHandle(write);
  std::string arrived;
  char buffer[64];
  DWORD n = 0;
  while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) arrived.append(buffer, n);
  CloseHandle(read);
  EXPECT_EQ(arrived, "");
}
#endif

}  // namespace
}  // namespace pos::platform
