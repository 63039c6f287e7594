#include "updater/update_installer.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "raw_servers.hpp"
#include "test_server.hpp"
#include "test_util.hpp"
#include "updater/executable_swap.hpp"
#include "updater/install_lock.hpp"
#include "updater/signature.hpp"
#include "updater/version.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::read_file;

// The versions the tests offer, taken from this build's own, so that they pass at any
// version: this build's, the next one (what an install delivers) and the one after it.
const std::string k_current{k_current_version};
const std::string k_newer = test::next_version(k_current);
const std::string k_newest = test::next_version(k_newer);

// The line that announces the install of an offered version.
std::string available_line(const std::string& offered, bool mandatory) {
  return "[OTA UPDATER] New version available: v" + offered + " (Current: v" + k_current +
         ") | Mandatory: " + (mandatory ? "true" : "false") + "\n";
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  std::string hex(2 * size + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An Ed25519 key pair made for one test; its private half signs digest texts.
class SigningKey {
 public:
  SigningKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(m_public, m_secret);
  }
  std::string public_hex() const { return to_hex(m_public, sizeof m_public); }
  std::string sign_hex(std::string_view message) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), m_secret);
    return to_hex(signature, sizeof signature);
  }

 private:
  unsigned char m_public[crypto_sign_PUBLICKEYBYTES];
  unsigned char m_secret[crypto_sign_SECRETKEYBYTES];
};

// A large body that the server makes as it sends and the test hashes as it makes it, so
// neither side holds it whole: byte i is 'a' + i mod 26.
void fill_pattern(std::string& block, std::size_t offset, std::size_t size) {
  block.resize(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>('a' + (offset + i) % 26);
}

std::string pattern_digest(std::size_t size) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::string block;
  for (std::size_t offset = 0; offset < size; offset += block.size()) {
    fill_pattern(block, offset, std::min<std::size_t>(1 << 20, size - offset));
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                              block.size());
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return to_hex(digest, sizeof digest);
}

// Serves `size` pattern bytes, with a Content-Length of `stated` or chunked when nullopt.
void serve_pattern(httplib::Response& res, std::size_t size, std::optional<std::size_t> stated) {
  const auto provide = [size](std::size_t offset, httplib::DataSink& sink) {
    if (offset >= size) {
      sink.done();
      return true;
    }
    std::string block;
    fill_pattern(block, offset, std::min<std::size_t>(1 << 16, size - offset));
    return sink.write(block.data(), block.size());
  };
  if (stated) {
    res.set_content_provider(*stated, "application/octet-stream",
                             [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return provide(offset, sink);
                             });
  } else {
    res.set_chunked_content_provider("application/octet-stream", provide);
  }
}

struct Output {
  std::string out;
  std::string err;
};

#ifdef _WIN32
constexpr const char* k_exe_suffix = ".exe";
#else
constexpr const char* k_exe_suffix = "";
#endif

// The build an install delivers, and the arguments to start it with: a shell script on
// POSIX; on Windows, where a script is no executable, the terminal's own executable with
// bytes appended (the loader ignores them), so that it differs from the one it replaces.
#ifdef _WIN32
std::string delivered_build() {
  return test::with_embedded_version(read_file(POS_EXE_PATH), k_newer) + "zenthoria " + k_newer +
         "\n";
}
const std::vector<std::string> k_delivered_build_args{"mcp"};
#else
std::string delivered_build() {
  return test::with_embedded_version("#!/bin/sh\necho zenthoria " + k_newer + "\nexit 0\n",
                                     k_newer);
}
const std::vector<std::string> k_delivered_build_args{};
#endif

// What the delivered build prints when it is started.
std::string delivered_build_output() {
#ifdef _WIN32
  return test::run_pos(k_delivered_build_args).out;
#else
  return "zenthoria " + k_newer + "\n";
#endif
}

TEST(UpdateContextTest, DefaultsAreTheTerminalsOwn) {
  const auto context = create_update_context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->current_version, k_current);
  EXPECT_EQ(context->verify_key_hex, UPDATE_VERIFY_KEY_HEX);
  EXPECT_EQ(context->download_client.settings().total_time_limit, 120s);
  EXPECT_TRUE(context->download_client.settings().ca_file.empty());
  EXPECT_EQ(context->executable_path, std::nullopt);
  EXPECT_EQ(MAX_UPDATE_BYTES, 157'286'400u);
}

TEST(UpdateNoticeTest, AcceptsEachNewerVersionTextOnce) {
  const auto context = create_update_context();
  struct Step {
    std::string version;
    bool mandatory;
    bool accepted;  // false: dropped silently
  };
  const Step steps[] = {
      {k_newer, false, true},
      {k_newer, true, false},
      {"v" + k_newer, true, true},
      {k_current, false, false},
      {k_current + ".0", false, false},  // equal to this build's by the comparison rule
      {" " + k_newer + " ", false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.version);
    UpdateMetadata notice{step.version, "https://u.example/pos.exe", "", step.mandatory, {}};
    testing::internal::CaptureStdout();
    const bool accepted = accept_update_notice(*context, notice);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, step.accepted);
    EXPECT_EQ(out, step.accepted ? available_line(step.version, step.mandatory) : "");
  }
  EXPECT_TRUE(context->attempted_versions.contains(k_newer));
  EXPECT_FALSE(context->attempted_versions.contains(k_current));
}

class UpdateInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(POS_EXE_PATH, executable);
    fs::permissions(executable, fs::perms(0750));
    add_routes(server);
    server.start();
    context = make_context({});
  }

  void add_routes(test::TestServer& target) {
    auto& routes = target.routes();
    routes.Get("/pos.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(payload, "application/octet-stream");
    });
    routes.Get("/other/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(other_payloads[req.matches[1]], "application/octet-stream");
    });
    routes.Get("/missing",
               [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    routes.Get("/odd-status",
               [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    routes.Get("/stated-over", [](const httplib::Request&, httplib::Response& res) {
      serve_pattern(res, MAX_UPDATE_BYTES + 1, MAX_UPDATE_BYTES + 1);
    });
    routes.Get("/stated-cap", [](const httplib::Request&, httplib::Response& res) {
      serve_pattern(res, MAX_UPDATE_BYTES, MAX_UPDATE_BYTES);
    });
    routes.Get("/streamed-over", [](const httplib::Request&, httplib::Response& res) {
      serve_pattern(res, MAX_UPDATE_BYTES + 1, std::nullopt);
    });
    routes.Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server.url("/pos.exe"));
    });
    routes.Get("/stall-head", [&target](const httplib::Request&, httplib::Response& res) {
      target.wait_for_release();
      res.set_content("late", "text/plain");
    });
    routes.Get("/stall-body", [&target](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [&target](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("MZ", 2);
                                         target.wait_for_release();
                                         return false;
                                       });
    });
  }

  std::shared_ptr<UpdateContext> make_context(http::ClientSettings client) {
    UpdateSettings settings;
    settings.verify_key_hex = key.public_hex();
    settings.download_client = std::move(client);
    settings.executable_path = executable;
    return create_update_context(std::move(settings));
  }

  // A correctly signed notice for `path` on the test server.
  UpdateMetadata notice_for(const std::string& path, const std::string& version = k_newer) {
    const std::string digest = sha256_hex(payload);
    return UpdateMetadata{version, server.url(path), digest, false, key.sign_hex(digest)};
  }

  Output run(const UpdateMetadata& notice, std::shared_ptr<UpdateContext> with = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_update(with ? with : context, notice);
    Output output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
  }

  // The lines of an install that verified `payload` and swapped it in.
  std::string installed_lines() const {
    return "[OTA UPDATER] SHA-256 integrity verified successfully for v" + k_newer + " (" +
           std::to_string(payload.size()) +
           " bytes)\n[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
           executable.string() + "\n";
  }

  std::string downloading_line(const UpdateMetadata& notice) const {
    return "[OTA UPDATER] Securely downloading update binary v" + notice.version_available +
           " from " + notice.download_url + "\n";
  }

  test::TempDir dir;
  const fs::path executable = dir.path() / (std::string("zenthoria-pos") + k_exe_suffix);
  const fs::path backup = dir.path() / (std::string("zenthoria-pos") + k_exe_suffix + ".old");
  const std::string payload = delivered_build();
  std::map<std::string, std::string> other_payloads;  // served as "/other/{name}"
  SigningKey key;
  test::TestServer server;
  std::shared_ptr<UpdateContext> context;
};

TEST_F(UpdateInstallerTest, InstallsAVerifiedBuild) {
  const std::string original = read_file(executable);
  UpdateMetadata notice = notice_for("/pos.exe");
  notice.sha256 = upper(notice.sha256);  // letter case does not matter to the digest checks
  notice.signature_hex = key.sign_hex(notice.sha256);

  const Output output = run(notice);
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(output.out, downloading_line(notice) + installed_lines());
  EXPECT_EQ(read_file(backup), original);
#ifndef _WIN32
  EXPECT_EQ(fs::status(executable).permissions() & fs::perms::mask, fs::perms(0750));
#endif
  const auto started = test::run_program(executable.string(), k_delivered_build_args);
  EXPECT_EQ(started.out, delivered_build_output());
  EXPECT_TRUE(context->attempted_versions.contains(k_newer));
}

TEST_F(UpdateInstallerTest, InstallsOverPlainHttpFromEitherLoopbackName) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    fs::copy_file(POS_EXE_PATH, executable, fs::copy_options::overwrite_existing);
    UpdateMetadata notice = notice_for("/pos.exe");
    notice.download_url = server.url("/pos.exe", host);
    const Output output = run(notice);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.out, downloading_line(notice) + installed_lines());
    EXPECT_EQ(read_file(executable), payload);
    EXPECT_EQ(read_file(backup), read_file(POS_EXE_PATH));
  }
}

TEST_F(UpdateInstallerTest, FailuresBeforeTheDownload) {
  struct Case {
    std::string version;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {k_current, server.url("/pos.exe"),
       "Available version '" + k_current + "' is not newer than current '" + k_current + "'"},
      {k_newer, "HTTPS://updates.example.com/pos.exe", ""},
      {k_newer, "http://updates.example.com/pos.exe", ""},
      {k_newer, "http://localhost.example.com/x", ""},
      {k_newer, "http://127.0.0.1.example.com/x", ""},
      {k_newer, "http://localhost@example.com/x", ""},
      {k_newer, "ftp://127.0.0.1/pos.exe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UpdateMetadata notice = notice_for("/pos.exe", c.version);
    notice.download_url = c.url;
    const std::string error =
        c.error.empty()
            ? "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: " + c.url
            : c.error;
    const Output output = run(notice);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "[OTA UPDATER] Background download failed: " + error + "\n");
  }
  EXPECT_EQ(server.hits(), 0);
}

TEST_F(UpdateInstallerTest, DownloadFailures) {
  const std::string digest = sha256_hex(payload);
  struct Case {
    const char* name;
    UpdateMetadata notice;
    std::string error;
  };
  UpdateMetadata wrong_digest = notice_for("/pos.exe");
  wrong_digest.sha256 = std::string(64, '0');
  wrong_digest.signature_hex = key.sign_hex(wrong_digest.sha256);
  UpdateMetadata refused_port = notice_for("/pos.exe");
  refused_port.download_url = "http://127.0.0.1:1/pos.exe";

  const Case cases[] = {
      {"404", notice_for("/missing"), "Update server returned HTTP error: 404 Not Found"},
      {"599", notice_for("/odd-status"),
       "Update server returned HTTP error: 599 <unknown status code>"},
      {"stated length over the cap", notice_for("/stated-over"),
       "Update payload exceeds maximum allowed limit (150 MB)"},
      {"streamed body over the cap", notice_for("/streamed-over"),
       "Update binary download exceeded 150 MB safety threshold. Download aborted."},
      {"digest mismatch", wrong_digest,
       "Cryptographic integrity mismatch! Expected SHA-256: " + wrong_digest.sha256 +
           ", Computed: " + digest},
      {"connection refused", refused_port, "Failed to send update download request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Output output = run(c.notice);
    EXPECT_EQ(output.out, downloading_line(c.notice));
    EXPECT_EQ(output.err, "[OTA UPDATER] Background download failed: " + c.error + "\n");
  }
  EXPECT_EQ(read_file(executable), read_file(POS_EXE_PATH));
}

TEST_F(UpdateInstallerTest, BodyOfExactlyTheCapIsAccepted) {
  // A stated length of exactly the cap passes, and so does a body of exactly the cap; the
  // digest check then names the digest of all 157,286,400 bytes.
  UpdateMetadata notice = notice_for("/stated-cap");
  notice.sha256 = std::string(64, 'f');
  const Output output = run(notice);
  EXPECT_EQ(output.err,
            "[OTA UPDATER] Background download failed: Cryptographic integrity mismatch! "
            "Expected SHA-256: " +
                notice.sha256 + ", Computed: " + pattern_digest(MAX_UPDATE_BYTES) + "\n");
}

TEST_F(UpdateInstallerTest, SignatureFailures) {
  const std::string prefix = "[OTA UPDATER] Background download failed: ";
  const std::string absent =
      "[OTA SECURITY] CRITICAL: Update v" + k_newer +
      " rejected — Ed25519 signature absent. All OTA binaries MUST carry a server-signed "
      "Ed25519 signature. Unsigned binary discarded.";
  const std::string failed =
      "[OTA SECURITY] Ed25519 signature verification FAILED — binary rejected and discarded. "
      "Possible supply-chain tampering detected.";
  const UpdateMetadata good = notice_for("/pos.exe");
  auto from_json = parse_update_notice(
      R"({"version_available":")" + k_newer + R"(","download_url":")" + good.download_url +
      R"(","sha256":")" + good.sha256 + R"(","signature_hex":null})");
  ASSERT_TRUE(from_json) << from_json.error();
  const SigningKey stranger;

  struct Case {
    const char* name;
    std::optional<std::string> signature;
    std::string error;
  };
  const Case cases[] = {
      {"absent", std::nullopt, absent},
      {"null in the notice", from_json->signature_hex, absent},
      {"signed by another key", stranger.sign_hex(good.sha256), failed},
      {"signature of other text", key.sign_hex(upper(good.sha256)), failed},
      {"126 hexadecimal digits", good.signature_hex->substr(2), failed},
      {"130 hexadecimal digits", *good.signature_hex + "00", failed},
      {"not hexadecimal", std::string(128, 'g'), failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateMetadata notice = good;
    notice.signature_hex = c.signature;
    const Output output = run(notice);
    EXPECT_EQ(output.out, downloading_line(notice));
    EXPECT_EQ(output.err, prefix + c.error + "\n");
  }
  EXPECT_EQ(read_file(executable), read_file(POS_EXE_PATH));
}

TEST_F(UpdateInstallerTest, PayloadMustCarryTheAnnouncedVersion) {
  // Genuinely signed builds, announced under another version than the one they carry.
  const std::string script = "#!/bin/sh\nexit 0\n";
  other_payloads["old"] = test::with_embedded_version(script, k_current);
  other_payloads["newer"] = test::with_embedded_version(script, k_newest);
  other_payloads["none"] = script;
  struct Case {
    const char* name;
    std::string announced;
    std::string error;
  };
  const Case cases[] = {
      {"old", k_newest,
       "[OTA SECURITY] Update v" + k_newest + " rejected — the binary carries version v" +
           k_current + ", not the announced one. Possible downgrade attack. Binary discarded."},
      {"newer", k_newer,
       "[OTA SECURITY] Update v" + k_newer + " rejected — the binary carries version v" + k_newest +
           ", not the announced one. Possible downgrade attack. Binary discarded."},
      {"none", k_newer,
       "[OTA SECURITY] Update v" + k_newer +
           " rejected — the binary carries no embedded version. Possible downgrade attack. "
           "Binary discarded."},
  };
  const std::string original = read_file(executable);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& bytes = other_payloads[c.name];
    const std::string digest = sha256_hex(bytes);
    const UpdateMetadata notice{c.announced, server.url(std::string("/other/") + c.name), digest,
                                false, key.sign_hex(digest)};
    const Output output = run(notice);
    EXPECT_EQ(output.out, downloading_line(notice));
    EXPECT_EQ(output.err, "[OTA UPDATER] Background download failed: " + c.error + "\n");
  }
  // Nothing was written: no staging file, no backup, the executable as it was; only the
  // install lock's (empty) file is there.
  EXPECT_EQ(read_file(executable), original);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{executable.filename().string(), ".update.lock"}));
}

TEST_F(UpdateInstallerTest, VersionEqualByTheComparisonRuleIsAccepted) {
  // The build carries "{next}.0", the notice announces "v{next}".
  other_payloads["longer"] = test::with_embedded_version("#!/bin/sh\nexit 0\n", k_newer + ".0");
  const std::string digest = sha256_hex(other_payloads["longer"]);
  const UpdateMetadata notice{"v" + k_newer, server.url("/other/longer"), digest, false,
                              key.sign_hex(digest)};
  const Output output = run(notice);
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(read_file(executable), other_payloads["longer"]);
}

TEST_F(UpdateInstallerTest, InstallsFromAPayloadFileAndRefusesATamperedOne) {
  const fs::path file = dir.path() / "stick" / ("zenthoria-pos-" + k_newer + ".bin");
  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    out << payload.substr(0, payload.size() - 1) << 'X';  // one byte changed
  }
  // The download URL is not used: nothing listens there.
  UpdateMetadata notice = notice_for("/pos.exe");
  notice.download_url = "https://updates.invalid/never";
  const std::string reading_line =
      "[OTA UPDATER] Reading update binary v" + k_newer + " from " + file.string() + "\n";

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(install_update(*context, notice, file));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), reading_line);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[OTA UPDATER] Background download failed: Cryptographic integrity mismatch! "
            "Expected SHA-256: " +
                notice.sha256 + ", Computed: " + sha256_hex(read_file(file)) + "\n");
  EXPECT_FALSE(fs::exists(backup));

  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << payload;
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(install_update(*context, notice, file));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), reading_line + installed_lines());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(executable), payload);
  EXPECT_EQ(server.hits(), 0);
}

TEST_F(UpdateInstallerTest, InstallWaitsForNoOtherInstallIntoTheFolder) {
  auto held = lock_install(executable);
  ASSERT_TRUE(held) << held.error();
  const std::string original = read_file(executable);
  const Output output = run(notice_for("/pos.exe"));
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "[OTA UPDATER] Update not started: An update of " + executable.string() +
                            " is already running\n");
  EXPECT_EQ(server.hits(), 0);
  EXPECT_EQ(read_file(executable), original);
}

TEST_F(UpdateInstallerTest, DigestWithTrailingBlankStopsAtTheSwap) {
  // The download check trims the digest text; the signature covers it with the blank; the
  // swap compares it untrimmed.
  UpdateMetadata notice = notice_for("/pos.exe");
  notice.sha256 += " ";
  notice.signature_hex = key.sign_hex(notice.sha256);
  const Output output = run(notice);
  EXPECT_EQ(output.out, downloading_line(notice) +
                            "[OTA UPDATER] SHA-256 integrity verified successfully for v" +
                            k_newer + " (" + std::to_string(payload.size()) + " bytes)\n");
  EXPECT_EQ(output.err,
            "[OTA UPDATER] Failed to apply binary swap: Binary swap aborted: SHA-256 digest "
            "mismatch. Expected: " +
                notice.sha256 + ", Got: " + sha256_hex(payload) + "\n");
  EXPECT_EQ(read_file(executable), read_file(POS_EXE_PATH));
}

TEST_F(UpdateInstallerTest, StalledServerRunsOutOfTime) {
  const auto hasty = make_context(http::ClientSettings{300ms, {}});
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"/stall-head", "Failed to send update download request"},
      {"/stall-body", "Error reading response chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Output output = run(notice_for(c.path), hasty);
    EXPECT_EQ(output.err,
              std::string("[OTA UPDATER] Background download failed: ") + c.error + "\n");
  }
}

// Responses whose head arrives together with the end of the connection: the head
// decides the outcome, not the closed connection.
struct ClosingReply {
  const char* name;
  std::string reply;
  std::string error;
};
const ClosingReply k_closing_replies[] = {
    {"stated length over the cap",
     "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(MAX_UPDATE_BYTES + 1) + "\r\n\r\n",
     "Update payload exceeds maximum allowed limit (150 MB)"},
    {"fewer bytes than stated", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nMZ",
     "Error reading response chunk"},
};

#ifndef _WIN32
class HttpsUpdateInstallerTest : public UpdateInstallerTest {
 protected:
  void SetUp() override {
    UpdateInstallerTest::SetUp();
    add_routes(tls_server);
    tls_server.start();
  }

  UpdateMetadata tls_notice_for(const std::string& path) {
    UpdateMetadata notice = notice_for(path);
    notice.download_url = tls_server.url(path);
    return notice;
  }

  test::TlsIdentity identity{dir.path() / "server.pem"};
  test::TestServer tls_server{identity};
};

TEST_F(HttpsUpdateInstallerTest, UntrustedCertificateIsRefused) {
  const UpdateMetadata notice = tls_notice_for("/pos.exe");
  const Output output = run(notice);
  EXPECT_EQ(output.out, downloading_line(notice));
  EXPECT_EQ(output.err,
            "[OTA UPDATER] Background download failed: Failed to send update download request\n");
}

TEST_F(HttpsUpdateInstallerTest, TrustedServerDeliversButNeverRedirectsToPlainHttp) {
  const auto trusting = make_context(http::ClientSettings{120s, identity.pem_file().string()});

  const UpdateMetadata redirected = tls_notice_for("/to-plain");
  const Output refused = run(redirected, trusting);
  EXPECT_EQ(refused.err,
            "[OTA UPDATER] Background download failed: Failed to send update download request\n");
  EXPECT_EQ(server.hits(), 0);

  const Output installed = run(tls_notice_for("/pos.exe"), trusting);
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(read_file(executable), payload);
}

TEST_F(HttpsUpdateInstallerTest, ConnectionClosedRightAfterTheHead) {
  const auto trusting = make_context(http::ClientSettings{120s, identity.pem_file().string()});
  for (const ClosingReply& c : k_closing_replies) {
    test::RawServer plain(c.reply);
    test::RawServer secure(c.reply, identity);
    for (const std::string& url : {plain.url("/pos.exe"), secure.url("/pos.exe")}) {
      SCOPED_TRACE(std::string(c.name) + " " + url);
      UpdateMetadata notice = notice_for("/pos.exe");
      notice.download_url = url;
      const Output output = run(notice, trusting);
      EXPECT_EQ(output.out, downloading_line(notice));
      EXPECT_EQ(output.err, "[OTA UPDATER] Background download failed: " + c.error + "\n");
    }
  }
}

TEST_F(HttpsUpdateInstallerTest, InstallsThroughTheSystemProxy) {
  const auto trusting = make_context(http::ClientSettings{120s, identity.pem_file().string()});
  test::ConnectProxy proxy;
  const test::ScopedSystemProxy through(proxy);
  UpdateMetadata notice = notice_for("/pos.exe");
  notice.download_url = tls_server.url("/pos.exe", test::k_proxy_only_host);
  const Output output = run(notice, trusting);
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(output.out, downloading_line(notice) + installed_lines());
  EXPECT_TRUE(read_file(executable) == payload);
  EXPECT_EQ(proxy.targets().size(), 1u);
}

#else

// HTTPS through WinHTTP, against the servers of the tls_servers fixture: the trusted one
// has a certificate from the test CA that the fixture put into the system's root store.
class HttpsUpdateInstallerTest : public UpdateInstallerTest {
 protected:
  void SetUp() override {
    UpdateInstallerTest::SetUp();
    // One file per test: CTest may run the cases of this program side by side.
    served_path =
        std::string("/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".exe";
    servers.serve(served_path.substr(1), payload);
  }

  UpdateMetadata tls_notice_for(const std::string& url) {
    UpdateMetadata notice = notice_for("/pos.exe");
    notice.download_url = url;
    return notice;
  }

  test::TlsServers servers;
  std::string served_path;
};

TEST_F(HttpsUpdateInstallerTest, UntrustedCertificateIsRefused) {
  const UpdateMetadata notice = tls_notice_for(servers.untrusted_url(served_path));
  const Output output = run(notice);
  EXPECT_EQ(output.out, downloading_line(notice));
  EXPECT_EQ(output.err,
            "[OTA UPDATER] Background download failed: Failed to send update download request\n");
  EXPECT_EQ(read_file(executable), read_file(POS_EXE_PATH));
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(HttpsUpdateInstallerTest, TrustedServerDelivers) {
  const UpdateMetadata notice = tls_notice_for(servers.trusted_url(served_path));
  const Output installed = run(notice);
  EXPECT_EQ(installed.err, "");
  EXPECT_EQ(installed.out, downloading_line(notice) + installed_lines());
  EXPECT_EQ(read_file(executable), payload);
  EXPECT_EQ(read_file(backup), read_file(POS_EXE_PATH));
}

TEST_F(HttpsUpdateInstallerTest, ConnectionClosedRightAfterTheHead) {
  // Wine does not notice s_server closing a TLS connection: there the body read ends with
  // the time limit instead, and the message is the same. The limit still leaves a loaded
  // machine time for the head.
  const auto hasty = make_context(http::ClientSettings{15s, {}});
  for (const ClosingReply& c : k_closing_replies) {
    test::RawServer plain(c.reply);
    servers.serve_raw(served_path.substr(1), c.reply);
    for (const std::string& url : {plain.url("/pos.exe"), servers.trusted_url(served_path)}) {
      SCOPED_TRACE(std::string(c.name) + " " + url);
      const UpdateMetadata notice = tls_notice_for(url);
      const Output output = run(notice, hasty);
      EXPECT_EQ(output.out, downloading_line(notice));
      EXPECT_EQ(output.err, "[OTA UPDATER] Background download failed: " + c.error + "\n");
    }
  }
}

#endif

TEST_F(UpdateInstallerTest, NoticeStartsOneBackgroundInstallPerVersionText) {
  const UpdateMetadata notice = notice_for("/pos.exe");
  testing::internal::CaptureStdout();
  handle_update_notice(context, notice);
  handle_update_notice(context, notice);
  handle_update_notice(context, notice_for("/pos.exe", k_current));
  // The install runs on a worker thread; wait for its swap to land. Its own lines may
  // already be among the captured ones.
  for (int i = 0; i < 600 && !(fs::exists(backup) && read_file(executable) == payload); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = available_line(k_newer, false);
  EXPECT_EQ(out.find(line), 0u) << out;
  EXPECT_EQ(out.find(line, 1), std::string::npos) << out;
  EXPECT_EQ(out.find("New version available: v" + k_current), std::string::npos) << out;
  EXPECT_EQ(read_file(executable), payload);
  EXPECT_EQ(server.hits(), 1);
}

}  // namespace
}  // namespace pos
