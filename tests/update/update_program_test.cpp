// The update program end to end: the built program (verifying with this build folder's
// test key) against real releases made by the release scripts, served over HTTPS on the
// loopback address, installing into a copy of the built terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "test_server.hpp"
#include "test_util.hpp"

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

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
  const std::string payload = read_file(k_release_dir / "payload-0.2.0");
  const std::string notice_url = serve_release("notice-0.2.0.json", "payload-0.2.0");
  const auto installed = run_update_program(args_for(notice_url));
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.exit_code, 0);
  const std::string path = target.string();
  EXPECT_EQ(installed.out,
            "[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: false\n"
            "[OTA UPDATER] Securely downloading update binary v0.2.0 from " +
                payload_url +
                "\n[OTA UPDATER] SHA-256 integrity verified successfully for v0.2.0 (" +
                std::to_string(payload.size()) +
                " bytes)\n"
                "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                path + "\n[OTA UPDATER] v0.2.0 passed its start-up check: " + path + "\n");
  EXPECT_EQ(read_file(target), payload);
  EXPECT_EQ(read_file(backup), original);
  EXPECT_EQ(version_of_target(), "zenthoria-pos-update 0.1.0\nterminal " + path + ": 0.2.0\n");
  // The new build is the terminal: it prints the same status report.
  EXPECT_EQ(test::run_program(path, {"status"}).out, test::run_pos({"status"}).out);

  const auto again = run_update_program(args_for(notice_url));
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "[OTA UPDATER] Installed version v0.2.0 is current (offered: v0.2.0)\n");
  EXPECT_EQ(again.err, "");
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
      serve("notice-0.3.0-old.json", notice_with_url("notice-0.3.0-old.json", payload_url));
  const auto refused = run_update_program(args_for(notice_url));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "[OTA UPDATER] Background download failed: [OTA SECURITY] Update v0.3.0 rejected — the "
            "binary carries version v0.1.0, not the announced one. Possible downgrade attack. "
            "Binary discarded.\n");
  EXPECT_EQ(read_file(target), original);
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(UpdateProgramTest, InstallsOfflineFromFilesAndRefusesATamperedPayload) {
  const fs::path notice = dir.path() / "notice.json";
  write_file(notice, read_file(k_release_dir / "notice-0.2.0.json"));
  const fs::path tampered = k_release_dir / "payload-0.2.0-tampered";
  const auto refused = run_update_program({"--notice-file", notice.string(), "--payload-file",
                                           tampered.string(), "--target", target.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(
      refused.err.starts_with("[OTA UPDATER] Background download failed: Cryptographic "
                              "integrity mismatch! Expected SHA-256: "))
      << refused.err;
  EXPECT_EQ(read_file(target), original);

  const fs::path genuine = k_release_dir / "payload-0.2.0";
  const auto installed = run_update_program({"--notice-file", notice.string(), "--payload-file",
                                             genuine.string(), "--target", target.string()});
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.exit_code, 0);
  EXPECT_NE(installed.out.find("[OTA UPDATER] Reading update binary v0.2.0 from " +
                               genuine.string() + "\n"),
            std::string::npos)
      << installed.out;
  EXPECT_EQ(read_file(target), read_file(genuine));
}

TEST_F(UpdateProgramTest, BuildThatDoesNotStartIsRolledBack) {
  const std::string notice_url = serve_release("notice-0.4.0.json", "payload-0.4.0-broken");
  const auto rolled_back = run_update_program(args_for(notice_url));
  EXPECT_EQ(rolled_back.exit_code, 1);
  EXPECT_NE(rolled_back.out.find("[OTA UPDATER] Atomic binary swap successful."),
            std::string::npos);
  const std::string prefix = "[OTA UPDATER] The new build v0.4.0 failed its start-up check (";
  const std::string suffix = "); the previous build is back in place: " + target.string() + "\n";
  EXPECT_TRUE(rolled_back.err.starts_with(prefix) && rolled_back.err.ends_with(suffix))
      << rolled_back.err;
#ifndef _WIN32
  EXPECT_EQ(rolled_back.err, prefix + "exit status 3" + suffix);
#endif
  EXPECT_EQ(read_file(target), original);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(test::run_program(target.string(), {"status"}).exit_code, 0);
}

TEST_F(UpdateProgramTest, SecondInstallOfTheSameTargetReportsTheLock) {
#ifdef _WIN32
  // Another process holds the lock: this test program stands in for it.
  auto held = platform::try_lock_file(dir.path() / ".update.lock");
  ASSERT_TRUE(held && held->has_value());
  const std::string notice_url = serve_release("notice-0.2.0.json", "payload-0.2.0");
  const auto second = run_update_program(args_for(notice_url));
#else
  // Two update programs at once: the first holds the lock while its download stalls.
  stalled = "payload-0.2.0";
  const std::string notice_url = serve_release("notice-0.2.0.json", "payload-0.2.0");
  test::RunResult first;
  std::thread first_run([&] { first = run_update_program(args_for(notice_url)); });
  while (server.hits() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto second = run_update_program(args_for(notice_url));
  server.release();
  first_run.join();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(read_file(target), read_file(k_release_dir / "payload-0.2.0"));
#endif
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "[OTA UPDATER] Update not started: An update of " + target.string() +
                            " is already running\n");
}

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
  EXPECT_TRUE(version.out.starts_with("zenthoria-pos-update 0.1.0\nterminal " + missing.string() +
                                      ": Cannot read the terminal at "))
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
