// The update program end to end: the built program (verifying with this build folder's
// test key) against real releases made by the release scripts, served over HTTPS on the
// loopback address, installing into a copy of the built terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "test_server.hpp"
#include "test_util.hpp"
#include "updater/signature.hpp"
#include "updater/version.hpp"

#ifdef _WIN32
// After the test server's header, which needs winsock2.h before it.
#include <windows.h>
#endif

namespace pos {
namespace {

namespace fs = std::filesystem;
using test::read_file;

#ifdef _WIN32
constexpr const char* k_terminal_name = "zenthoria-pos.exe";
#else
constexpr const char* k_terminal_name = "zenthoria-pos";
#endif

const fs::path k_release_dir = POS_RELEASE_DIR;

// The versions of the releases that make_release makes, after the build's own.
const std::string k_current(k_current_version);
const std::string k_next = test::next_version(k_current);
const std::string k_later = test::next_version(k_next);
const std::string k_broken = test::next_version(k_later);

test::RunResult run_update_program(const std::vector<std::string>& args) {
  test::RunOptions options;
  options.timeout = std::chrono::seconds(240);
  return test::run_program(POS_UPDATE_PROGRAM_PATH, args, options);
}

// The notice of the release `name`, downloading from `url`.
std::string notice_with_url(const std::string& name, const std::string& url) {
  nlohmann::json notice = nlohmann::json::parse(read_file(k_release_dir / name));
  notice["download_url"] = url;
  return notice.dump();
}

std::string sha256_of(std::string_view bytes) { return sha256_hex(bytes); }

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The files of the update program's own in `folder`: every name that begins with "." or
// holds ".old." (the lock, staging files, the trial record, pending backups).
std::set<std::string> update_files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") || name.find(".old.") != std::string::npos) names.insert(name);
  }
  return names;
}

class UpdateProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(POS_EXE_PATH, target);
    fs::permissions(target, fs::perms(0755));
#ifndef _WIN32
    server.routes().Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const auto found = served.find(req.matches[1]);
      if (found == served.end()) {
        res.status = 404;
        return;
      }
      if (req.matches[1] == stalled) server.wait_for_release();
      res.set_content(found->second, "application/octet-stream");
    });
    server.start();
#endif
  }

  // Makes "/{name}" answer with `bytes`; returns its https URL.
  std::string serve(const std::string& name, const std::string& bytes) {
#ifdef _WIN32
    servers.serve(name, bytes);
    return servers.trusted_url("/" + name);
#else
    served[name] = bytes;
    return server.url("/" + name);
#endif
  }

  // Serves a release (its payload and its notice) and returns the notice's URL.
  std::string serve_release(const std::string& notice_name, const std::string& payload_name) {
    payload_url = serve(payload_name, read_file(k_release_dir / payload_name));
    return serve(notice_name, notice_with_url(notice_name, payload_url));
  }

  // The update program's arguments for the notice at `notice_url`.
  std::vector<std::string> args_for(const std::string& notice_url) const {
    std::vector<std::string> args{"--notice-url", notice_url, "--target", target.string()};
#ifndef _WIN32
    args.insert(args.end(), {"--ca-file", identity.pem_file().string()});
#endif
    return args;
  }

  // The update program's arguments for the release files `version`, offline.
  std::vector<std::string> offline_args(const std::string& release,
                                        const std::string& payload_name) const {
    return {"--notice-file",  (k_release_dir / ("notice-" + release + ".json")).string(),
            "--payload-file", (k_release_dir / payload_name).string(),
            "--target",       target.string()};
  }

  std::string version_of_target() const {
    return run_update_program({"--version", "--target", target.string()}).out;
  }

  test::TempDir dir;
  const fs::path target = dir.path() / k_terminal_name;
  const fs::path backup = dir.path() / (std::string(k_terminal_name) + ".old");
  const std::string original = read_file(POS_EXE_PATH);
  std::string payload_url;  // of the release served last
#ifdef _WIN32
  test::TlsServers servers;
#else
  test::TlsIdentity identity{dir.path() / "ca.pem"};
  test::TestServer server{identity};
  std::map<std::string, std::string> served;
  std::string stalled;
#endif
};

TEST_F(UpdateProgramTest, InstallsANewerReleaseThenFindsItCurrent) {
  const std::string payload = read_file(k_release_dir / "payload-next");
  const std::string notice_url = serve_release("notice-next.json", "payload-next");
  const auto installed = run_update_program(args_for(notice_url));
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.exit_code, 0);
  const std::string path = target.string();
  EXPECT_EQ(installed.out,
            "[OTA UPDATER] New version available: v" + k_next + " (Current: v" + k_current +
                ") | Mandatory: false\n"
                "[OTA UPDATER] Securely downloading update binary v" +
                k_next + " from " + payload_url +
                "\n[OTA UPDATER] SHA-256 integrity verified successfully for v" + k_next + " (" +
                std::to_string(payload.size()) +
                " bytes)\n"
                "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                path + "\n[OTA UPDATER] v" + k_next + " passed its start-up check: " + path + "\n");
  EXPECT_EQ(read_file(target), payload);
  EXPECT_EQ(read_file(backup), original);
  EXPECT_EQ(version_of_target(),
            "zenthoria-pos-update " + k_current + "\nterminal " + path + ": " + k_next + "\n");
  // The new build is the terminal: it prints the same status report.
  EXPECT_EQ(test::run_program(path, {"status"}).out, test::run_pos({"status"}).out);

  const auto again = run_update_program(args_for(notice_url));
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "[OTA UPDATER] Installed version v" + k_next + " is current (offered: v" +
                           k_next + ")\n");
  EXPECT_EQ(again.err, "");
}

std::vector<fs::path> sibling_paths(const fs::path& folder) {
#ifdef _WIN32
  return {folder / "zenthoria-pos-update.exe", folder / "zenthoria-pos-mcp.exe"};
#else
  return {folder / "zenthoria-pos-update", folder / "zenthoria-pos-mcp"};
#endif
}

// "[OTA UPDATER] Atomic binary swap successful. …" for each of `programs`.
std::string swap_lines(const std::vector<fs::path>& programs) {
  std::string lines;
  for (const fs::path& program : programs) {
    lines += "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
             program.string() + "\n";
  }
  return lines;
}

TEST_F(UpdateProgramTest, BringsTheWholeProductToTheNewVersion) {
  const std::vector<fs::path> siblings = sibling_paths(dir.path());
  for (const fs::path& program : siblings) fs::copy_file(POS_EXE_PATH, program);
  const std::string payload = read_file(k_release_dir / "payload-next");
  const std::string notice_url = serve_release("notice-next.json", "payload-next");
  const auto installed = run_update_program(args_for(notice_url));
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_TRUE(installed.out.ends_with("passed its start-up check: " + target.string() + "\n" +
                                      swap_lines(siblings)))
      << installed.out;
  EXPECT_EQ(read_file(target), payload);
  for (const fs::path& program : siblings) EXPECT_TRUE(read_file(program) == payload) << program;
  // The update program installed beside the terminal is the new build.
  EXPECT_EQ(
      test::run_program(siblings[0].string(), {"--version"}).out,
      "zenthoria-pos-update " + k_next + "\nterminal " + target.string() + ": " + k_next + "\n");

  const auto again = run_update_program(args_for(notice_url));
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "[OTA UPDATER] Installed version v" + k_next + " is current (offered: v" +
                           k_next + ")\n");
}

TEST_F(UpdateProgramTest, ProgramLeftBehindTheTerminalIsHealed) {
  // The terminal is at the next version; the update program and the tool server are not.
  const std::string payload = read_file(k_release_dir / "payload-next");
  write_file(target, payload);
  const std::vector<fs::path> siblings = sibling_paths(dir.path());
  for (const fs::path& program : siblings) fs::copy_file(POS_EXE_PATH, program);
  const auto healed =
      run_update_program(args_for(serve_release("notice-next.json", "payload-next")));
  EXPECT_EQ(healed.err, "");
  EXPECT_EQ(healed.exit_code, 0);
  EXPECT_EQ(healed.out, swap_lines(siblings) + "[OTA UPDATER] Installed version v" + k_next +
                            " is current (offered: v" + k_next + ")\n");
  for (const fs::path& program : siblings) EXPECT_TRUE(read_file(program) == payload) << program;
}

TEST_F(UpdateProgramTest, NoticeThatCannotBeFetchedIsReported) {
  // A notice one byte over the program's 64 KiB cap, and a path the server does not have.
  const std::string large_url = serve("large.json", std::string(64 * 1024 + 1, ' '));
#ifdef _WIN32
  servers.serve_raw("missing.json", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  const std::string missing_url = servers.trusted_url("/missing.json");
#else
  const std::string missing_url = server.url("/missing.json");
#endif
  const struct {
    std::string url;
    std::string message;
  } cases[] = {
      {"http://example.com/notice.json",
       "Insecure notice URL rejected. Update notices must be fetched over HTTPS: "
       "http://example.com/notice.json"},
      {missing_url,
       "Failed to fetch the update notice from " + missing_url + ": HTTP error 404 Not Found"},
      {large_url, "Failed to fetch the update notice from " + large_url +
                      ": the notice is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto run = run_update_program(args_for(c.url));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "[OTA UPDATER] " + c.message + "\n");
    EXPECT_EQ(read_file(target), original);
  }
}

TEST_F(UpdateProgramTest, GenuineOldBuildUnderAHigherVersionIsRefused) {
  payload_url = serve("old-build", original);
  const std::string notice_url =
      serve("notice-old-as-later.json", notice_with_url("notice-old-as-later.json", payload_url));
  const auto refused = run_update_program(args_for(notice_url));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "[OTA UPDATER] Background download failed: [OTA SECURITY] Update v" +
                             k_later +
                             " rejected — the "
                             "binary carries version v" +
                             k_current +
                             ", not the announced one. Possible downgrade attack. "
                             "Binary discarded.\n");
  EXPECT_EQ(read_file(target), original);
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(UpdateProgramTest, InstallsOfflineFromFilesAndRefusesATamperedPayload) {
  const fs::path notice = dir.path() / "notice.json";
  write_file(notice, read_file(k_release_dir / "notice-next.json"));
  const fs::path tampered = k_release_dir / "payload-next-tampered";
  const auto refused = run_update_program({"--notice-file", notice.string(), "--payload-file",
                                           tampered.string(), "--target", target.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(
      refused.err.starts_with("[OTA UPDATER] Background download failed: Cryptographic "
                              "integrity mismatch! Expected SHA-256: "))
      << refused.err;
  EXPECT_EQ(read_file(target), original);

  const fs::path genuine = k_release_dir / "payload-next";
  const auto installed = run_update_program({"--notice-file", notice.string(), "--payload-file",
                                             genuine.string(), "--target", target.string()});
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_NE(installed.out.find("[OTA UPDATER] Reading update binary v" + k_next + " from " +
                               genuine.string() + "\n"),
            std::string::npos)
      << installed.out;
  EXPECT_EQ(read_file(target), read_file(genuine));
}

TEST_F(UpdateProgramTest, BuildThatDoesNotStartNeverTakesTheTerminalsName) {
  // It is started under its staging name first, and fails there.
  const std::string notice_url = serve_release("notice-broken.json", "payload-broken");
  const auto refused = run_update_program(args_for(notice_url));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out.find("[OTA UPDATER] Atomic binary swap successful."), std::string::npos)
      << refused.out;
  const std::string prefix =
      "[OTA UPDATER] Failed to apply binary swap: The new build failed its start-up check (";
  const std::string suffix = "); the terminal was not changed\n";
  EXPECT_TRUE(refused.err.starts_with(prefix) && refused.err.ends_with(suffix)) << refused.err;
#ifndef _WIN32
  EXPECT_EQ(refused.err, prefix + "exit status 3" + suffix);
#endif
  EXPECT_EQ(read_file(target), original);
  EXPECT_EQ(update_files_in(dir.path()), std::set<std::string>{".update.lock"});
}

#ifndef _WIN32
TEST_F(UpdateProgramTest, BuildThatFailsOnlyUnderTheTerminalsNameIsRolledBack) {
  // A build that passes under its staging name but not under the terminal's: the check
  // after the swap finds it, and the previous build returns.
  const std::string notice_url =
      serve_release("notice-fails-in-place.json", "payload-fails-in-place");
  const auto rolled_back = run_update_program(args_for(notice_url));
  EXPECT_EQ(rolled_back.exit_code, 1);
  EXPECT_NE(rolled_back.out.find("[OTA UPDATER] Atomic binary swap successful."),
            std::string::npos);
  EXPECT_EQ(rolled_back.err, "[OTA UPDATER] The new build v" + k_broken +
                                 " failed its start-up check (exit status 3); the previous build "
                                 "is back in place: " +
                                 target.string() + "\n");
  EXPECT_EQ(read_file(target), original);
  EXPECT_EQ(update_files_in(dir.path()), std::set<std::string>{".update.lock"});
  EXPECT_EQ(test::run_program(target.string(), {"status"}).exit_code, 0);
}
#endif

TEST_F(UpdateProgramTest, ReleaseOfTheTerminalAloneLeavesTheOtherProgramsAsTheyAre) {
  // A signed release that holds only the terminal: the terminal takes it, but the update
  // program and the tool server are not replaced by a build that does not answer as them.
  const std::vector<fs::path> siblings = sibling_paths(dir.path());
  for (const fs::path& program : siblings) fs::copy_file(POS_EXE_PATH, program);
  const std::string terminal_only = read_file(k_release_dir / "payload-terminal-only");
  const auto installed = run_update_program(offline_args("terminal-only", "payload-terminal-only"));
  EXPECT_EQ(installed.exit_code, 1);
  const std::string left_lines =
      "[OTA UPDATER] Failed to bring " + siblings[0].string() + " up to v" + k_next +
      ": The new build does not answer as zenthoria-pos-update (exit status 2); it stays as it "
      "was\n"
      "[OTA UPDATER] Failed to bring " +
      siblings[1].string() + " up to v" + k_next +
      ": The new build does not answer as zenthoria-pos-mcp (exit status 0 without the answer "
      "of zenthoria-pos-mcp); it stays as it was\n";
  EXPECT_EQ(installed.err, left_lines);
  EXPECT_TRUE(read_file(target) == terminal_only);
  for (const fs::path& program : siblings) EXPECT_TRUE(read_file(program) == original) << program;
  EXPECT_EQ(update_files_in(dir.path()), std::set<std::string>{".update.lock"});
  EXPECT_EQ(test::run_program(siblings[0].string(), {"--version"}).exit_code, 0);

  // A later release of the whole product still reaches the counter: the programs that
  // could not be brought up do not stop the run that installs it, and it heals them.
  const auto healed = run_update_program(offline_args("later", "payload-later"));
  EXPECT_EQ(healed.err, left_lines);
  EXPECT_EQ(healed.exit_code, 0);
  EXPECT_TRUE(healed.out.ends_with(swap_lines(siblings))) << healed.out;
  const std::string later = read_file(k_release_dir / "payload-later");
  EXPECT_TRUE(read_file(target) == later);
  for (const fs::path& program : siblings) EXPECT_TRUE(read_file(program) == later) << program;
}

TEST_F(UpdateProgramTest, InterruptedSwapOfAnotherProgramIsFinishedAndLeavesNothing) {
  // The terminal is at the next version; the update program's swap to it was killed after
  // its backup was linked (a second name of the file) and before the new build took its
  // name, or an earlier run left its backup as a second name of the program itself. The
  // next run finishes the job and leaves no pending backup or staging file.
  struct Case {
    const char* name;
    bool staging;       // the staging file of process 4242 is there
    bool pending_link;  // "{program}.old.4242.tmp" is a second name of the program
    bool backup_link;   // "{program}.old" is a second name of the program
  };
  const Case cases[] = {
      {"killed before the rename", true, true, false},
      {"its staging file removed by another program's repair", false, true, false},
      {"its backup the program itself", false, false, true},
  };
  const std::string payload = read_file(k_release_dir / "payload-next");
  const std::vector<fs::path> siblings = sibling_paths(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(target, payload);
    for (const fs::path& program : siblings) {
      fs::remove(program);
      fs::remove(program.string() + ".old");
      fs::copy_file(POS_EXE_PATH, program);
    }
    const fs::path update_program = siblings[0];
    if (c.staging) write_file(dir.path() / ".update_new_4242.tmp", payload);
    if (c.pending_link)
      fs::create_hard_link(update_program, update_program.string() + ".old.4242.tmp");
    if (c.backup_link) fs::create_hard_link(update_program, update_program.string() + ".old");
    const auto run = run_update_program(offline_args("next", "payload-next"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, swap_lines(siblings) + "[OTA UPDATER] Installed version v" + k_next +
                           " is current (offered: v" + k_next + ")\n");
    for (const fs::path& program : siblings) {
      EXPECT_TRUE(read_file(program) == payload) << program;
      EXPECT_TRUE(read_file(program.string() + ".old") == original) << program;
    }
    EXPECT_EQ(update_files_in(dir.path()), std::set<std::string>{".update.lock"});
  }
}

TEST_F(UpdateProgramTest, SecondInstallOfTheSameTargetReportsTheLock) {
#ifdef _WIN32
  // Another process holds the lock: this test program stands in for it.
  auto held = platform::try_lock_file(dir.path() / ".update.lock");
  ASSERT_TRUE(held && held->has_value());
  const std::string notice_url = serve_release("notice-next.json", "payload-next");
  const auto second = run_update_program(args_for(notice_url));
#else
  // Two update programs at once: the first holds the lock while its download stalls.
  stalled = "payload-next";
  const std::string notice_url = serve_release("notice-next.json", "payload-next");
  test::RunResult first;
  std::thread first_run([&] { first = run_update_program(args_for(notice_url)); });
  while (server.hits() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto second = run_update_program(args_for(notice_url));
  server.release();
  first_run.join();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(read_file(target), read_file(k_release_dir / "payload-next"));
#endif
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "[OTA UPDATER] Update not started: An update of " + target.string() +
                            " is already running\n");
}

TEST_F(UpdateProgramTest, InterruptedSwapIsRepairedByTheNextRun) {
  // A swap that moved the terminal aside died before the new build took its name: the
  // name is missing, the previous build is ".old" and a complete staging file is there.
  fs::rename(target, backup);
  const fs::path staging = dir.path() / ".update_new_4242.tmp";
  write_file(staging, read_file(k_release_dir / "payload-next"));
  const auto repaired = run_update_program(offline_args("next", "payload-next"));
  EXPECT_EQ(repaired.err, "");
  EXPECT_EQ(repaired.exit_code, 0);
  EXPECT_TRUE(repaired.out.starts_with(
      "[OTA UPDATER] An interrupted install had left no terminal; the previous build is back in "
      "place: " +
      target.string() + "\n[OTA UPDATER] New version available: v" + k_next + " (Current: v" +
      k_current + ")"))
      << repaired.out;
  EXPECT_EQ(read_file(target), read_file(k_release_dir / "payload-next"));
  EXPECT_EQ(read_file(backup), original);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(dir.path() / ".update.trial"));
}

TEST_F(UpdateProgramTest, PendingTrialIsRepeatedBeforeAnythingElse) {
  // An earlier run swapped a build in and was killed before its start-up check ended.
  struct Case {
    const char* name;
    std::string installed;  // the release file under the terminal's name
    std::string on_trial;   // the bytes the record names
    int exit_code;
    std::string out;
    std::string err;
    std::string left;  // the terminal's bytes afterwards
  };
  const std::string path = target.string();
  const std::string broken = read_file(k_release_dir / "payload-broken");
  const std::string good = read_file(k_release_dir / "payload-next");
  const Case cases[] = {
      {"a build that fails is rolled back", broken, broken, 1,
       "[OTA UPDATER] Repeating the start-up check of v0.9.0, which an earlier run did not "
       "finish\n",
       "[OTA UPDATER] The new build v0.9.0 failed its start-up check (", original},
      {"a build that passes stays", good, good, 0,
       "[OTA UPDATER] Repeating the start-up check of v0.9.0, which an earlier run did not "
       "finish\n[OTA UPDATER] v0.9.0 passed its start-up check: " +
           path + "\n[OTA UPDATER] Installed version v" + k_next + " is current (offered: v" +
           k_next + ")\n",
       "", good},
      {"a record of a build that never took the name is dropped", original, broken, 0,
       "[OTA UPDATER] Installed version v" + k_current + " is current (offered: v" + k_current +
           ")\n",
       "", original},
  };
  const fs::path notice = dir.path() / "notice.json";
  write_file(notice, read_file(k_release_dir / "notice-old-as-later.json"));
  nlohmann::json current = nlohmann::json::parse(read_file(notice));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(target, c.installed);
    fs::permissions(target, fs::perms(0755));
    write_file(backup, original);
    write_file(dir.path() / ".update.trial", "0.9.0\n" + sha256_of(c.on_trial) + "\n");
    // A notice of the version now installed: after the trial there is nothing to install.
    current["version_available"] = c.installed == good ? k_next : k_current;
    write_file(notice, current.dump());
    const auto run =
        run_update_program({"--notice-file", notice.string(), "--payload-file",
                            (k_release_dir / "payload-next").string(), "--target", path});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    if (c.exit_code == 1) {
      EXPECT_TRUE(run.err.ends_with("; the previous build is back in place: " + path + "\n"))
          << run.err;
    }
    EXPECT_TRUE(read_file(target) == c.left) << "the terminal holds other bytes";
    EXPECT_FALSE(fs::exists(dir.path() / ".update.trial"));
  }
}

#ifndef _WIN32
TEST_F(UpdateProgramTest, FullDiskLeavesNoStagingFileAndTheOldBuild) {
  // The terminal on a file system with room for little more than itself: a tmpfs in a
  // private mount namespace, where the update program runs and the outcome is checked.
  if (test::run_program("/usr/bin/unshare", {"-m", "--map-root-user", "true"}).exit_code != 0) {
    GTEST_SKIP() << "no private mount namespace here (unshare -m --map-root-user)";
  }
  const fs::path small = dir.path() / "small";
  fs::create_directory(small);
  const std::string kib = std::to_string(fs::file_size(POS_EXE_PATH) / 1024 + 64);
  const std::string script =
      "set -u\n"
      "mount -t tmpfs -o size=\"$1\"k tmpfs \"$2\" || exit 99\n"
      "cp \"$3\" \"$2/zenthoria-pos\" || exit 98\n"
      "\"$4\" --notice-file \"$5\" --payload-file \"$6\" --target \"$2/zenthoria-pos\"\n"
      "echo \"exit $?\" >&2\n"
      "ls -A \"$2\" >&2\n"
      "cmp \"$3\" \"$2/zenthoria-pos\" >&2 && echo same >&2\n";
  const auto run =
      test::run_program("/usr/bin/unshare", {"-m", "--map-root-user", "sh", "-c", script, "sh", kib,
                                             small.string(), POS_EXE_PATH, POS_UPDATE_PROGRAM_PATH,
                                             (k_release_dir / "notice-next.json").string(),
                                             (k_release_dir / "payload-next").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err,
            "[OTA UPDATER] Failed to apply binary swap: Failed to write new binary to staging "
            "path: No space left on device (os error 28)\n"
            "exit 1\n.update.lock\nzenthoria-pos\nsame\n");
}
#endif

#ifdef _WIN32
// A handle of `path` as a virus scanner holds it: open for reading, shared only for
// reading, so that the file can be neither replaced nor deleted while it is held.
struct HeldFile {
  explicit HeldFile(const fs::path& path)
      : handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }
  void release() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  HANDLE handle;
};

// Whether `folder` holds a pending backup ("{name}.old.{pid}.tmp").
bool has_pending_backup(const fs::path& folder) {
  for (const std::string& name : update_files_in(folder)) {
    if (name.ends_with(".tmp") && name.find(".old.") != std::string::npos) return true;
  }
  return false;
}

TEST_F(UpdateProgramTest, TerminalHeldOpenByAnotherProgramIsReplacedOnceItIsLetGo) {
  // Another program (a virus scanner, say) holds the terminal open without delete sharing
  // when the new build is to take its name, and lets go a moment later: the rename is
  // tried again and succeeds.
  HeldFile held(target);
  ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
  test::RunResult run;
  std::thread update([&] { run = run_update_program(offline_args("next", "payload-next")); });
  // The pending backup is made just before the rename: once it is there, the rename is
  // being tried.
  while (!has_pending_backup(dir.path())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  held.release();
  update.join();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(target), read_file(k_release_dir / "payload-next"));
  EXPECT_EQ(read_file(backup), original);
  EXPECT_EQ(update_files_in(dir.path()), std::set<std::string>{".update.lock"});
}

TEST_F(UpdateProgramTest, TerminalHeldOpenThroughoutFailsCleanlyAndTheNextRunSucceeds) {
  {
    HeldFile held(target);
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    const auto refused = run_update_program(offline_args("next", "payload-next"));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "[OTA UPDATER] Failed to apply binary swap: Failed to swap new binary into place, "
              "rolled back: " +
                  platform::system_error_text(ERROR_ACCESS_DENIED) + "\n");
    EXPECT_EQ(read_file(target), original);
    EXPECT_FALSE(fs::exists(dir.path() / ".update.trial"));
  }
  // The pending backup, a second name of the held terminal, could not be deleted while it
  // was held; the next run removes it.
  const auto installed = run_update_program(offline_args("next", "payload-next"));
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_EQ(read_file(target), read_file(k_release_dir / "payload-next"));
  EXPECT_EQ(update_files_in(dir.path()), std::set<std::string>{".update.lock"});
}

TEST_F(UpdateProgramTest, UpdateProgramReplacesItselfWithoutItsNameEverMissing) {
  // The installed update program behind the terminal, as a run that was killed while it
  // replaced itself leaves it: its staged build never took its name, with or without the
  // backup linked. The next scheduled run (the installed program itself, in its folder)
  // stages the new build, which takes the update program's name in one rename once that
  // run has ended; the reader of its output waits for that build's line.
  struct Case {
    const char* name;
    bool staging;
    bool pending_link;
  };
  const Case cases[] = {
      {"nothing left by a kill", false, false},
      {"a staged build that never took the name", true, false},
      {"a staged build and its backup linked", true, true},
  };
  const std::string payload = read_file(k_release_dir / "payload-next");
  const fs::path update_program = dir.path() / "zenthoria-pos-update.exe";
  const fs::path tool_server = dir.path() / "zenthoria-pos-mcp.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(target, payload);
    for (const fs::path& program : {update_program, tool_server}) {
      fs::remove(program);
      fs::remove(program.string() + ".old");
      fs::copy_file(POS_EXE_PATH, program);
    }
    if (c.staging) write_file(dir.path() / ".update_self_4242.tmp", payload);
    if (c.pending_link) {
      fs::create_hard_link(update_program, update_program.string() + ".old.4242.tmp");
    }
    test::RunOptions options;
    options.cwd = dir.path();
    options.timeout = std::chrono::seconds(240);
    const auto run =
        test::run_program(update_program.string(),
                          {"--notice-file", (k_release_dir / "notice-next.json").string(),
                           "--payload-file", (k_release_dir / "payload-next").string()},
                          options);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, swap_lines({tool_server}) + "[OTA UPDATER] Installed version v" + k_next +
                           " is current (offered: v" + k_next + ")\n" +
                           swap_lines({update_program}));
    for (const fs::path& program : {update_program, tool_server}) {
      EXPECT_TRUE(read_file(program) == payload) << program;
      EXPECT_TRUE(read_file(program.string() + ".old") == original) << program;
    }
    EXPECT_EQ(update_files_in(dir.path()), std::set<std::string>{".update.lock"});
    EXPECT_EQ(
        test::run_program(update_program.string(), {"--version"}).out,
        "zenthoria-pos-update " + k_next + "\nterminal " + target.string() + ": " + k_next + "\n");
  }
}
#endif

TEST(UpdateProgramUsageTest, UsageErrorsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{},
       "no update notice source: pass --notice-url <URL>, or --notice-file <PATH> with "
       "--payload-file <PATH>, or build with -DUPDATE_NOTICE_URL=<URL> to set the default"},
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      {{"status"}, "unexpected argument 'status' found"},
      {{"--notice-url"}, "a value is required for '--notice-url <URL>' but none was supplied"},
      {{"--target="}, "a value is required for '--target <PATH>' but none was supplied"},
      {{"--target", "a", "--target", "b"},
       "the argument '--target <PATH>' cannot be used multiple times"},
      {{"--notice-url", "https://x/n", "--notice-file", "n"},
       "the argument '--notice-url <URL>' cannot be used with '--notice-file <PATH>'"},
      {{"--notice-file", "n"},
       "the argument '--notice-file <PATH>' requires '--payload-file <PATH>'"},
      {{"--payload-file", "p"},
       "the argument '--payload-file <PATH>' requires '--notice-file <PATH>'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto run = run_update_program(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: " + c.error + "\n\nUsage: zenthoria-pos-update-testkey" +
                           (fs::path(POS_UPDATE_PROGRAM_PATH).extension().string()) +
                           " [OPTIONS]\n\nFor more information, try '--help'.\n");
  }

  const auto help = run_update_program({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with(
      "Checks for a newer build of the Zenthoria POS terminal and installs it\n\nUsage: "))
      << help.out;
  EXPECT_NE(help.out.find("  -V, --version"), std::string::npos);

  test::TempDir dir;
  const fs::path missing = dir.path() / k_terminal_name;
  const auto version = run_update_program({"-V", "--target", missing.string()});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.starts_with("zenthoria-pos-update " + k_current + "\nterminal " +
                                      missing.string() + ": Cannot read the terminal at "))
      << version.out;

  // A target without a version record is not updated.
  write_file(missing, "#!/bin/sh\nexit 0\n");
  const auto unversioned = run_update_program(
      {"--notice-file", "n", "--payload-file", "p", "--target", missing.string()});
  EXPECT_EQ(unversioned.exit_code, 1);
  EXPECT_EQ(unversioned.err, "[OTA UPDATER] The terminal at " + missing.string() +
                                 " carries no embedded version; it cannot be updated\n");
}

}  // namespace
}  // namespace pos
