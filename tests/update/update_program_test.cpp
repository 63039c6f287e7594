// The update program end to end: the built program (verifying with this build folder's
// test key) against real releases made by the release scripts, served over HTTPS on the
// loopback address, installing into a copy of the built terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "test_server.hpp"
#include "test_util.hpp"
#include "updater/rollout.hpp"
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
using test::write_file;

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

// The notice of the release `name`, downloading from `url`, with "rollout_percent" set to
// `rollout` when one is given.
std::string notice_with_url(const std::string& name, const std::string& url,
                            const std::optional<nlohmann::json>& rollout = std::nullopt) {
  nlohmann::json notice = nlohmann::json::parse(read_file(k_release_dir / name));
  notice["download_url"] = url;
  if (rollout) notice["rollout_percent"] = *rollout;
  return notice.dump();
}

// The lines of the update log in `folder`, each without its time, which must read as the
// UTC time to the second.
std::vector<std::string> log_lines(const fs::path& folder) {
  std::vector<std::string> lines;
  const std::string text = read_file(folder / "update.log");
  const std::regex time("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\+00:00 \\| ");
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       begin = end + 1, end = text.find('\n', begin)) {
    const std::string line = text.substr(begin, end - begin);
    std::smatch found;
    if (!std::regex_search(line, found, time)) {
      ADD_FAILURE() << "a log line without its time: " << line;
      lines.push_back(line);
    } else {
      lines.push_back(found.suffix());
    }
  }
  if (begin != text.size()) ADD_FAILURE() << "the log ends inside a line: " << text.substr(begin);
  return lines;
}

// An installation identity whose bucket for `version` is `bucket`.
std::string identity_in_bucket(const std::string& version, unsigned bucket) {
  for (int n = 0;; ++n) {
    const std::string identity = sha256_hex(std::to_string(n));
    if (rollout_bucket(identity, version) == bucket) return identity;
  }
}

std::string sha256_of(std::string_view bytes) { return sha256_hex(bytes); }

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
    // The build machine's servers answer every test program from one folder, and CTest
    // runs two cases at once: each case serves under names of its own.
    const std::string own_name =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name;
    servers.serve(own_name, bytes);
    return servers.trusted_url("/" + own_name);
#else
    served[name] = bytes;
    return server.url("/" + name);
#endif
  }

  // Serves a release (its payload and its notice, with `rollout` as its percentage when
  // one is given) and returns the notice's URL.
  std::string serve_release(const std::string& notice_name, const std::string& payload_name,
                            const std::optional<nlohmann::json>& rollout = std::nullopt) {
    payload_url = serve(payload_name, read_file(k_release_dir / payload_name));
    return serve(notice_name, notice_with_url(notice_name, payload_url, rollout));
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

TEST_F(UpdateProgramTest, StagedReleaseReachesTheCountersBelowItsPercentage) {
  const std::string payload = read_file(k_release_dir / "payload-next");
  const std::string waiting_prefix =
      "[OTA UPDATER] v" + k_next + " is being rolled out gradually, to ";
  struct Case {
    std::optional<nlohmann::json> percent;  // nothing: the notice does not say
    unsigned bucket;                        // of this counter for the offered version
    bool installs;
  };
  const Case cases[] = {
      {std::nullopt, 99, true}, {0, 0, false},   {1, 0, true},    {1, 49, false},
      {50, 49, true},           {50, 50, false}, {99, 99, false}, {100, 99, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.percent ? c.percent->dump() : "missing") + " %, bucket " +
                 std::to_string(c.bucket));
    write_file(target, original);
    fs::remove(backup);
    const std::string counter_id = identity_in_bucket(k_next, c.bucket);
    write_file(dir.path() / ".update.id", counter_id + "\n");
    const auto run =
        run_update_program(args_for(serve_release("notice-next.json", "payload-next", c.percent)));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    if (c.installs) {
      EXPECT_TRUE(run.out.ends_with(" passed its start-up check: " + target.string() + "\n"))
          << run.out;
      EXPECT_TRUE(read_file(target) == payload);
    } else {
      EXPECT_EQ(run.out, waiting_prefix + c.percent->dump() +
                             " % of counters; this counter's turn has not come yet\n");
      EXPECT_TRUE(read_file(target) == original);
      EXPECT_FALSE(fs::exists(backup));
    }
    // The identity stays as it was: the same counter is in or out on every check.
    EXPECT_EQ(read_file(dir.path() / ".update.id"), counter_id + "\n");
  }
}

TEST_F(UpdateProgramTest, PersonWhoChoosesToInstallIsNotHeldBack) {
  const std::string payload = read_file(k_release_dir / "payload-next");
  const fs::path notice = dir.path() / "notice.json";
  write_file(notice, notice_with_url("notice-next.json", "https://placeholder.invalid/", 0));
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  std::vector<std::string> by_hand = args_for(serve_release("notice-next.json", "payload-next", 0));
  by_hand.push_back("--ignore-rollout");
  const Case cases[] = {
      {"--ignore-rollout", by_hand},
      {"offline files",
       {"--notice-file", notice.string(), "--payload-file",
        (k_release_dir / "payload-next").string(), "--target", target.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(target, original);
    const auto run = run_update_program(c.args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(read_file(target) == payload);
  }
  // Neither needed the counter's place in the rollout.
  EXPECT_FALSE(fs::exists(dir.path() / ".update.id"));
}

TEST_F(UpdateProgramTest, CounterWithoutAnIdentityMakesOneAndKeepsIt) {
  const std::string notice_url = serve_release("notice-next.json", "payload-next", 50);
  const auto first = run_update_program(args_for(notice_url));
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_code, 0);
  const std::string made = read_file(dir.path() / ".update.id");
  ASSERT_EQ(made.size(), 65u) << made;
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), 64u);
  // Its bucket decided the run; the next run with the same notice decides the same.
  const bool installed = read_file(target) != original;
  EXPECT_EQ(installed, rollout_bucket(made.substr(0, 64), k_next) < 50);
  if (!installed) {
    EXPECT_EQ(run_update_program(args_for(notice_url)).out, first.out);
    EXPECT_EQ(read_file(dir.path() / ".update.id"), made);
  }
}

TEST_F(UpdateProgramTest, NoticeWithAnInvalidPercentageIsRefused) {
  for (const nlohmann::json& percent :
       {nlohmann::json(101), nlohmann::json(-5), nlohmann::json("25"), nlohmann::json(2.5)}) {
    SCOPED_TRACE(percent.dump());
    const auto run =
        run_update_program(args_for(serve_release("notice-next.json", "payload-next", percent)));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "[OTA UPDATER] The update notice cannot be used: Update notice member "
              "\"rollout_percent\" is not an integer from 0 to 100\n");
    EXPECT_TRUE(read_file(target) == original);
  }
}

TEST_F(UpdateProgramTest, EveryCheckLeavesItsLineInTheLog) {
  const std::string next =
      "update program " + k_current + " | terminal " + k_current + " | notice ";
  const auto notice_line = [&](const std::string& url, const std::string& offered) {
    return next + url + " | offered " + offered + " | ";
  };
  std::vector<std::string> expected;

  // Held back by the rollout.
  std::string url = serve_release("notice-next.json", "payload-next", 0);
  EXPECT_EQ(run_update_program(args_for(url)).exit_code, 0);
  expected.push_back(notice_line(url, k_next) +
                     "held back: rolled out to 0 % of counters, this counter's turn has not come");
  EXPECT_EQ(log_lines(dir.path()), expected);

  // Failed, and why: a payload that does not match its notice.
  const std::string notice = read_file(k_release_dir / "notice-next.json");
  const std::string tampered = read_file(k_release_dir / "payload-next-tampered");
  payload_url = serve("payload-next-tampered", tampered);
  url = serve("notice-tampered.json", notice_with_url("notice-next.json", payload_url));
  EXPECT_EQ(run_update_program(args_for(url)).exit_code, 1);
  expected.push_back(notice_line(url, k_next) +
                     "failed: Background download failed: Cryptographic integrity mismatch! "
                     "Expected SHA-256: " +
                     nlohmann::json::parse(notice)["sha256"].get<std::string>() +
                     ", Computed: " + sha256_of(tampered));
  EXPECT_EQ(log_lines(dir.path()), expected);

  // Refused, and why: a build that does not start never takes the terminal's name.
  url = serve_release("notice-broken.json", "payload-broken");
  EXPECT_EQ(run_update_program(args_for(url)).exit_code, 1);
  auto lines = log_lines(dir.path());
  ASSERT_EQ(lines.size(), expected.size() + 1);
  const std::string refused = notice_line(url, k_broken) +
                              "failed: Failed to apply binary swap: The new build failed its "
                              "start-up check (";
  EXPECT_TRUE(lines.back().starts_with(refused) &&
              lines.back().ends_with("); the terminal was not changed"))
      << lines.back();
#ifndef _WIN32
  EXPECT_EQ(lines.back(), refused + "exit status 3); the terminal was not changed");
#endif
  expected.push_back(lines.back());

#ifndef _WIN32
  // Rolled back, and why: a build that starts under its staging name but fails under the
  // terminal's.
  url = serve_release("notice-fails-in-place.json", "payload-fails-in-place");
  EXPECT_EQ(run_update_program(args_for(url)).exit_code, 1);
  expected.push_back(notice_line(url, k_broken) + "installed v" + k_broken +
                     "; rolled back: The new build v" + k_broken +
                     " failed its start-up check (exit status 3)");
  EXPECT_EQ(log_lines(dir.path()), expected);
#endif

  // Installed and checked, then current.
  url = serve_release("notice-next.json", "payload-next");
  EXPECT_EQ(run_update_program(args_for(url)).exit_code, 0);
  expected.push_back(notice_line(url, k_next) + "installed v" + k_next + "; v" + k_next +
                     " passed its start-up check");
  EXPECT_EQ(run_update_program(args_for(url)).exit_code, 0);
  expected.push_back("update program " + k_current + " | terminal " + k_next + " | notice " + url +
                     " | offered " + k_next + " | current");
  EXPECT_EQ(log_lines(dir.path()), expected);

  // A repair of what an interrupted install left, then the check goes on.
  write_file(target, original);
  fs::rename(target, backup);
  const auto repaired = run_update_program(args_for(url));
  EXPECT_EQ(repaired.exit_code, 0) << repaired.err;
  expected.push_back(notice_line(url, k_next) +
                     "repaired an interrupted install: the previous build is back in place; "
                     "installed v" +
                     k_next + "; v" + k_next + " passed its start-up check");
  EXPECT_EQ(log_lines(dir.path()), expected);
}

TEST_F(UpdateProgramTest, LogThatCannotBeWrittenChangesNoOutcome) {
  nlohmann::json notice = nlohmann::json::parse(read_file(k_release_dir / "notice-next.json"));
  notice["version_available"] = k_current;
  const std::string current_notice = serve("notice-current.json", notice.dump());
  const fs::path log = dir.path() / "update.log";
  struct Case {
    std::string notice_url;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {current_notice, 0,
       "[OTA UPDATER] Installed version v" + k_current + " is current (offered: v" + k_current +
           ")\n",
       ""},
      {serve("broken-notice.json", "{"), 1, "",
       "[OTA UPDATER] The update notice cannot be used: Update notice is not valid JSON\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice_url);
    fs::remove_all(log);
    const auto logged = run_update_program(args_for(c.notice_url));
    EXPECT_EQ(logged.exit_code, c.exit_code);
    EXPECT_EQ(logged.out, c.out);
    EXPECT_EQ(logged.err, c.err);

    // The log's name taken by a folder: the same outcome, and one warning.
    fs::remove_all(log);
    fs::create_directory(log);
    const auto unlogged = run_update_program(args_for(c.notice_url));
    EXPECT_EQ(unlogged.exit_code, c.exit_code);
    EXPECT_EQ(unlogged.out, c.out);
    const std::string warning =
        "[OTA UPDATER] Warning: Cannot write the update log " + log.string() + ": ";
    EXPECT_TRUE(unlogged.err.starts_with(c.err + warning)) << unlogged.err;
    EXPECT_EQ(std::count(unlogged.err.begin(), unlogged.err.end(), '\n'),
              std::count(c.err.begin(), c.err.end(), '\n') + 1)
        << unlogged.err;
#ifndef _WIN32
    EXPECT_EQ(unlogged.err, c.err + warning + "Is a directory (os error 21)\n");
    // A full disk.
    fs::remove_all(log);
    fs::create_symlink("/dev/full", log);
    const auto full = run_update_program(args_for(c.notice_url));
    EXPECT_EQ(full.exit_code, c.exit_code);
    EXPECT_EQ(full.out, c.out);
    EXPECT_EQ(full.err, c.err + warning + "No space left on device (os error 28)\n");
#endif
  }
}

TEST_F(UpdateProgramTest, LogCutShortOrFullGoesOn) {
  const fs::path log = dir.path() / "update.log";
  const fs::path previous = dir.path() / "update.log.1";
  nlohmann::json notice = nlohmann::json::parse(read_file(k_release_dir / "notice-next.json"));
  notice["version_available"] = k_current;
  const std::string url = serve("notice-current.json", notice.dump());
  const std::string line = "update program " + k_current + " | terminal " + k_current +
                           " | notice " + url + " | offered " + k_current + " | current";

  // A line cut short by a power cut stays on its own line; the new one follows whole.
  const std::string torn = "2026-05-01T09:30:12+00:00 | update program 0.1.0 | ter";
  write_file(log, torn);
  EXPECT_EQ(run_update_program(args_for(url)).exit_code, 0);
  const std::string text = read_file(log);
  ASSERT_TRUE(text.starts_with(torn + "\n")) << text;
  EXPECT_TRUE(text.ends_with(line + "\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  // A log at its cap goes to update.log.1, replacing the one before.
  const std::string full(262144 - 10, 'x');
  write_file(log, full);
  write_file(previous, "older\n");
  EXPECT_EQ(run_update_program(args_for(url)).exit_code, 0);
  EXPECT_TRUE(read_file(previous) == full);
  EXPECT_EQ(log_lines(dir.path()), std::vector<std::string>{line});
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
            "exit 1\n.update.lock\nupdate.log\nzenthoria-pos\nsame\n");
}
#endif

TEST(UpdateProgramUsageTest, AnswersTheReleaseScriptsQuestions) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  const std::string usage = "\n\nUsage: zenthoria-pos-update-testkey" +
                            fs::path(POS_UPDATE_PROGRAM_PATH).extension().string();
  const Case cases[] = {
      {{"--compare-versions", "1.2.3.4.9", "1.2.3.4.10"}, 0, "newer\n", ""},
      {{"--compare-versions", "0.3.0", "0.3.0.0"}, 0, "same\n", ""},
      {{"--compare-versions", "1.2", "v1.2.0"}, 0, "same\n", ""},
      {{"--compare-versions", "0.10", "0.9"}, 0, "older\n", ""},
      {{"--compare-versions", "18446744073709551616.0.0", "0.0.1"},
       1,
       "",
       "Error: the version '18446744073709551616.0.0' has a number beyond 64 bits, which no "
       "update compares\n"},
      {{"--check-url", "https://updates.example.com/n.json"}, 0, "", ""},
      {{"--check-url", "http://localhost:8000/n.json"}, 0, "", ""},
      {{"--check-url", "http://updates.example.com/n.json"},
       1,
       "",
       "Error: Insecure download URL rejected. OTA updates must be downloaded over HTTPS: "
       "http://updates.example.com/n.json\n"},
      {{"--compare-versions", "1"},
       2,
       "",
       "error: the argument '--compare-versions <A> <B>' takes two values and nothing else" +
           usage + " --compare-versions <A> <B>\n\nFor more information, try '--help'.\n"},
      {{"--check-url", "https://u", "--target", "t"},
       2,
       "",
       "error: the argument '--check-url <URL>' takes one value and nothing else" + usage +
           " --check-url <URL>\n\nFor more information, try '--help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto run = run_update_program(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(UpdateProgramUsageTest, CopyWithALongerVersionReportsAllOfIt) {
  // The tests, and a shop's update of the siblings, run copies whose version record was
  // rewritten: a longer version is read from the bytes, not from what was compiled.
  test::TempDir dir;
  const std::string longer = k_current + ".10";
  const fs::path program =
      dir.path() / ("zenthoria-pos-update" + fs::path(POS_EXE_PATH).extension().string());
  write_file(program, test::with_embedded_version(read_file(POS_EXE_PATH), longer));
  fs::permissions(program, fs::perms(0755));
  const auto run = test::run_program(program.string(), {"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.out.starts_with("zenthoria-pos-update " + longer + "\n")) << run.out;
}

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
  EXPECT_NE(help.out.find(" The terminal executable to update [default: zenthoria-pos beside "
                          "this program]\n"),
            std::string::npos)
      << help.out;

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
