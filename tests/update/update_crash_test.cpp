// The update program killed at the entry of each file operation of a whole-product update
// and of a rollback, and during the start-up checks: strace injects SIGKILL at the Nth call
// of one system call of the update program's own process, which replays the same moment on
// every run. The folder holds the product's three programs. After each kill every one of
// the three names holds the old or the new build, byte for byte, and runs as its program;
// a build that fails its start-up check is never under the terminal's name; and one more
// run finishes the job and leaves no file of its own but the lock and the backups.
//
// The kill points are many, and each costs a few program starts, so they are spread over
// as many workers as the machine has cores, each with a folder of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const fs::path k_release_dir = POS_RELEASE_DIR;

// The system calls of the update program's file operations, and those it makes while a
// build it started runs its start-up check (wait4, waitid).
const std::vector<std::string> k_file_calls = {
    "openat", "write",    "fchmod",    "fsync",  "fdatasync", "flock",     "link",  "linkat",
    "rename", "renameat", "renameat2", "unlink", "unlinkat",  "ftruncate", "wait4", "waitid"};

// The product's programs, as they lie in the folder.
const std::vector<std::string> k_programs = {"zenthoria-pos", "zenthoria-pos-update",
                                             "zenthoria-pos-mcp"};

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
  std::string notice;
  std::string payload;
  int final_exit;        // of the run after the kill
  bool new_build_stays;  // the new build is installed in the end (else the old one)
  // Whether the new build may be under the terminal's name after a kill: one that fails
  // its check under its staging name never is.
  bool may_hold_new_build;
  bool new_build_runs;  // the new build passes its start-up check
};

// One strace kill point: the Nth call of `call`.
struct KillPoint {
  std::string call;
  int n;
};

std::string status_line(const test::RunResult& run) {
  return "exit " + std::to_string(run.exit_code) + ", out: " + run.out + ", err: " + run.err;
}

class UpdateCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto found = find_strace();
    if (!found) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    strace = *found;
  }

  // The folder of worker `worker`, as before an install: the three programs of this build.
  // Each is written through a descriptor that closes on exec: a program that another worker
  // starts meanwhile must not inherit it, or starting this one would fail (ETXTBSY).
  fs::path reset_folder(unsigned worker) const {
    const fs::path folder = dir.path() / ("pos-" + std::to_string(worker));
    fs::remove_all(folder);
    fs::create_directory(folder);
    for (const std::string& program : k_programs) {
      const int fd =
          ::open((folder / program).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
      EXPECT_GE(fd, 0) << program;
      EXPECT_EQ(::write(fd, old_bytes.data(), old_bytes.size()),
                static_cast<ssize_t>(old_bytes.size()));
      ::close(fd);
    }
    return folder;
  }

  std::vector<std::string> program_args(const Scenario& s, const fs::path& folder) const {
    return {POS_UPDATE_PROGRAM_PATH,
            "--notice-file",
            (k_release_dir / s.notice).string(),
            "--payload-file",
            (k_release_dir / s.payload).string(),
            "--target",
            (folder / k_programs[0]).string()};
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
  std::vector<KillPoint> kill_points(const Scenario& s) {
    const fs::path folder = reset_folder(0);
    const fs::path trace = dir.path() / "trace.txt";
    std::vector<std::string> args =
        strace_args({"-o", trace.string(), "-e", "trace=" + joined(k_file_calls)});
    const auto program = program_args(s, folder);
    args.insert(args.end(), program.begin(), program.end());
    const auto run = test::run_program(strace.string(), args);
    if (run.exit_code != s.final_exit) {
      ADD_FAILURE() << "the traced install did not run as it should (is ptrace allowed?): "
                    << status_line(run);
      return {};
    }
    std::vector<KillPoint> points;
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
      points.push_back({call, n});
    }
    return points;
  }

  std::set<std::string> names_in(const fs::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Whether `program` in `folder` runs as that program, or what it did instead.
  std::string runs_as_itself(const fs::path& folder, const std::string& program) const {
    const fs::path path = folder / program;
    test::RunResult run;
    if (program == "zenthoria-pos-update") {
      run = test::run_program(path.string(), {"--version"});
      if (run.exit_code == 0 && run.out.starts_with("zenthoria-pos-update ")) return "";
    } else if (program == "zenthoria-pos-mcp") {
      run = test::run_program(path.string(), {},
                              R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{)"
                              R"("protocolVersion":"2025-06-18","capabilities":{},)"
                              R"("clientInfo":{"name":"crash test","version":"1"}}})"
                              "\n");
      if (run.exit_code == 0 && run.out.find("\"name\":\"zenthoria_pos_mcp\"") != std::string::npos)
        return "";
    } else {
      run = test::run_program(path.string(), {"status"});
      if (run.exit_code == 0) return "";
    }
    return program + " does not run as itself: " + status_line(run);
  }

  // Kills the update program at `point` in the folder of `worker`, then checks the folder,
  // runs the update program once more and checks what that leaves.
  void kill_at(const Scenario& s, const KillPoint& point, unsigned worker, int& kills) {
    const std::string at = point.call + " #" + std::to_string(point.n);
    SCOPED_TRACE(at);
    const fs::path folder = reset_folder(worker);
    std::vector<std::string> args =
        strace_args({"-o", "/dev/null", "-e", "trace=" + point.call, "-e",
                     "inject=" + point.call + ":signal=KILL:when=" + std::to_string(point.n)});
    const auto program = program_args(s, folder);
    args.insert(args.end(), program.begin(), program.end());
    const auto killed = test::run_program(strace.string(), args);
    if (killed.exit_code == -1) ++kills;

    // Every name holds a complete build; the terminal's is never one that failed its check
    // under its staging name; every build that can run runs as its program.
    for (const std::string& name : k_programs) {
      const std::string held = read_file(folder / name);
      const bool old_build = held == old_bytes;
      ASSERT_TRUE(old_build || held == new_bytes(s))
          << name << " holds " << held.size() << " other bytes";
      if (name == k_programs[0] && !s.may_hold_new_build) {
        EXPECT_TRUE(old_build) << "the build that fails its check is the terminal";
      }
      if (old_build || s.new_build_runs) {
        EXPECT_EQ(runs_as_itself(folder, name), "");
      }
    }

    // One more run finishes the job and leaves only the lock and the backups.
    const auto next = test::run_program(program[0], {program.begin() + 1, program.end()});
    EXPECT_EQ(next.exit_code, s.final_exit) << status_line(next);
    std::set<std::string> expected{".update.lock", "update.log"};
    for (const std::string& name : k_programs) {
      EXPECT_EQ(read_file(folder / name) == new_bytes(s), s.new_build_stays) << name;
      expected.insert(name);
      if (s.new_build_stays) expected.insert(name + ".old");
    }
    EXPECT_EQ(names_in(folder), expected);
  }

  // Every kill point of `s`, spread over the workers.
  void kill_at_every_point(const Scenario& s) {
    const std::vector<KillPoint> points = kill_points(s);
    EXPECT_FALSE(points.empty());
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::atomic<std::size_t> next{0};
    std::atomic<int> kills{0};
    std::vector<std::thread> threads;
    for (unsigned worker = 0; worker < workers; ++worker) {
      threads.emplace_back([&, worker] {
        int mine = 0;
        for (std::size_t i = next++; i < points.size(); i = next++) {
          kill_at(s, points[i], worker, mine);
        }
        kills += mine;
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Nearly every point kills; a wait of the update program after a start-up check ended
    // may not come in another run.
    EXPECT_GT(kills * 4, static_cast<int>(points.size()) * 3)
        << kills << " of " << points.size() << " runs were killed";
  }

  const std::string& new_bytes(const Scenario& s) {
    const std::lock_guard<std::mutex> hold(m_payloads_lock);
    auto found = m_payloads.find(s.payload);
    if (found == m_payloads.end()) {
      found = m_payloads.emplace(s.payload, read_file(k_release_dir / s.payload)).first;
    }
    return found->second;
  }

  test::TempDir dir;
  fs::path strace;
  const std::string old_bytes = read_file(POS_EXE_PATH);

 private:
  std::mutex m_payloads_lock;
  std::map<std::string, std::string> m_payloads;
};

TEST_F(UpdateCrashTest, KilledWholeProductUpdateLeavesEveryProgramRunnableAndTheNextRunFinishesIt) {
  const Scenario s{"notice-next.json",          "payload-next",         0, /*new_build_stays=*/true,
                   /*may_hold_new_build=*/true, /*new_build_runs=*/true};
  new_bytes(s);
  kill_at_every_point(s);
}

TEST_F(UpdateCrashTest, KilledRollbackLeavesTheOldBuildInTheEnd) {
  // A build that passes its check under its staging name and fails under the terminal's:
  // it takes the name, fails, and is rolled back, by the killed run or by the next one.
  const Scenario s{"notice-fails-in-place.json", "payload-fails-in-place",    1,
                   /*new_build_stays=*/false,    /*may_hold_new_build=*/true,
                   /*new_build_runs=*/false};
  new_bytes(s);
  kill_at_every_point(s);
}

TEST_F(UpdateCrashTest, BuildThatFailsItsCheckIsNeverTheTerminalWhereverTheRunIsKilled) {
  const Scenario s{"notice-broken.json",         "payload-broken",        1,
                   /*new_build_stays=*/false,
                   /*may_hold_new_build=*/false, /*new_build_runs=*/false};
  new_bytes(s);
  kill_at_every_point(s);
}

}  // namespace
}  // namespace pos
