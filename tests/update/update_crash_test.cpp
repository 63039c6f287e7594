// The update program killed at the entry of each file operation of an install and of a
// rollback, and during the start-up check: strace injects SIGKILL at the Nth call of one
// system call, which replays the same moment on every run. After each kill the terminal's
// name holds the old or the new build, byte for byte, and one more run finishes the job.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const fs::path k_release_dir = POS_RELEASE_DIR;

// The system calls of the update program's file operations, and wait4, which it calls
// while the new build runs its start-up check.
const std::vector<std::string> k_file_calls = {
    "openat", "write",    "fchmod",    "fsync",  "fdatasync", "flock",     "link", "linkat",
    "rename", "renameat", "renameat2", "unlink", "unlinkat",  "ftruncate", "wait4"};

// strace from the search path, or nothing.
std::optional<fs::path> find_strace() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path == nullptr ? "/usr/bin:/bin" : path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / "strace";
    if (!folder.empty() && fs::exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : ",") + word;
  return out;
}

// What one install does and how the next run leaves the folder.
struct Scenario {
  const char* name;
  std::string notice;
  std::string payload;
  int final_exit;        // of the run after the kill
  bool new_build_stays;  // the new build is installed in the end (else the old one)
  bool new_build_runs;   // the new build passes its start-up check
};

class UpdateCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = find_strace();
    if (!found) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    strace = *found;
    fs::create_directory(folder);
  }

  // The folder as before an install: the terminal of this build and nothing else.
  void reset_folder() {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    fs::copy_file(POS_EXE_PATH, target);
    fs::permissions(target, fs::perms(0755));
  }

  std::vector<std::string> program_args(const Scenario& s) const {
    return {POS_UPDATE_PROGRAM_PATH,
            "--notice-file",
            (k_release_dir / s.notice).string(),
            "--payload-file",
            (k_release_dir / s.payload).string(),
            "--target",
            target.string()};
  }

  // strace's options before the program: the sanitizers' leak check needs ptrace itself,
  // which a traced process cannot have.
  std::vector<std::string> strace_args(std::vector<std::string> options) const {
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.insert(options.begin(), {"-qq", "-E",
                                     std::string("ASAN_OPTIONS=") + (asan == nullptr ? "" : asan) +
                                         ":detect_leaks=0"});
    return options;
  }

  // The kill points of `s`: for each system call, the numbers N of its calls that concern
  // the folder (every call, except the opens of other files, such as libraries).
  std::map<std::string, std::vector<int>> kill_points(const Scenario& s) {
    reset_folder();
    const fs::path trace = dir.path() / "trace.txt";
    std::vector<std::string> args =
        strace_args({"-o", trace.string(), "-e", "trace=" + joined(k_file_calls)});
    const auto program = program_args(s);
    args.insert(args.end(), program.begin(), program.end());
    const auto run = test::run_program(strace.string(), args);
    if (run.exit_code != s.final_exit) {
      ADD_FAILURE() << "the traced install did not run as it should (is ptrace allowed?): "
                    << run.err;
      return {};
    }
    std::map<std::string, std::vector<int>> points;
    std::map<std::string, int> seen;
    std::stringstream lines(read_file(trace));
    std::string line;
    while (std::getline(lines, line)) {
      const auto paren = line.find('(');
      if (paren == std::string::npos || line.starts_with("---") || line.starts_with("+++")) {
        continue;
      }
      const std::string call = line.substr(0, paren);
      const int n = ++seen[call];
      if (call == "openat" && line.find(folder.string()) == std::string::npos) continue;
      points[call].push_back(n);
    }
    return points;
  }

  std::set<std::string> names_in_folder() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  void kill_at_every_point(const Scenario& s) {
    const std::string old_build = read_file(POS_EXE_PATH);
    const std::string new_build = read_file(k_release_dir / s.payload);
    const auto points = kill_points(s);
    ASSERT_FALSE(points.empty());
    int kills = 0;
    for (const auto& [call, numbers] : points) {
      for (const int n : numbers) {
        const std::string at = call + " #" + std::to_string(n);
        SCOPED_TRACE(at);
        reset_folder();
        std::vector<std::string> args =
            strace_args({"-o", "/dev/null", "-e", "trace=" + call, "-e",
                         "inject=" + call + ":signal=KILL:when=" + std::to_string(n)});
        const auto program = program_args(s);
        args.insert(args.end(), program.begin(), program.end());
        const auto killed = test::run_program(strace.string(), args);
        if (killed.exit_code == -1) ++kills;

        // The terminal's name holds a complete build, and one that can run does.
        const std::string held = read_file(target);
        ASSERT_TRUE(held == old_build || held == new_build)
            << "the terminal's name holds " << held.size() << " other bytes";
        if (held == old_build || s.new_build_runs) {
          EXPECT_EQ(test::run_program(target.string(), {"status"}).exit_code, 0);
        }

        // One more run finishes the job.
        const auto next = test::run_program(program[0], {program.begin() + 1, program.end()});
        EXPECT_EQ(next.exit_code, s.final_exit) << next.out << next.err;
        EXPECT_EQ(read_file(target) == new_build, s.new_build_stays);
        std::set<std::string> expected{".update.lock", "update.log", target.filename().string()};
        if (s.new_build_stays) expected.insert(target.filename().string() + ".old");
        EXPECT_EQ(names_in_folder(), expected);
      }
    }
    // Nearly every point kills; a wait4 after the start-up check ended may not come.
    EXPECT_GT(kills, 10);
  }

  test::TempDir dir;
  const fs::path folder = dir.path() / "pos";
  const fs::path target = folder / "zenthoria-pos";
  fs::path strace;
};

TEST_F(UpdateCrashTest, KilledInstallLeavesARunnableTerminalAndTheNextRunFinishesIt) {
  kill_at_every_point({"install", "notice-next.json", "payload-next", 0, /*new_build_stays=*/true,
                       /*new_build_runs=*/true});
}

TEST_F(UpdateCrashTest, KilledRollbackNeverLeavesTheFailingBuildAsCurrent) {
  kill_at_every_point({"rollback", "notice-broken.json", "payload-broken", 1,
                       /*new_build_stays=*/false,
                       /*new_build_runs=*/false});
}

}  // namespace
}  // namespace pos
