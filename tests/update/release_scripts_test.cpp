// The release scripts as a vendor runs them, up to the build: scripts/release --check with
// the versions, keys, addresses and percentages a vendor may give it (its versions
// compared by the built update program), scripts/update-notice with its rollout and its
// edits, scripts/version-record next, and the build's own rule for a version.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The macro fixes the source folder at compile time, so the tests run the scripts of the source
// tree, whatever the working directory is.
const fs::path k_root = POS_SOURCE_DIR;

// Runs scripts/`script` with `args`, asking the built update program for its rules.
test::RunResult run_script(const std::string& script, const std::vector<std::string>& args) {
  // env takes leading NAME=value words as variables and runs the first word that is not one, so
  // the assignment must stand before "bash". The two string literals join into a single word at
  // compile time.
  std::vector<std::string> words{"POS_UPDATE_PROGRAM=" POS_PRODUCT_UPDATE_PROGRAM, "bash",
                                 (k_root / "scripts" / script).string()};
  words.insert(words.end(), args.begin(), args.end());
  return test::run_program("/usr/bin/env", words);
}

// Going through env finds openssl on the search path, as a shell would. The result is returned
// unchecked, so each caller tests the exit code itself.
test::RunResult openssl(const std::vector<std::string>& args) {
  return test::run_program("/usr/bin/env", [&] {
    std::vector<std::string> words{"openssl"};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }());
}

// Keys of every kind a vendor might pass, made once for all the tests.
class ReleaseScriptsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = new test::TempDir;
    const fs::path dir = keys->path();
    // The one key made by the project's own script rather than by openssl; the public key below is
    // derived from it, so this must come first.
    ASSERT_EQ(run_script("update-key", {(dir / "ed25519.pem").string()}).exit_code, 0);
    ASSERT_EQ(openssl({"genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                       (dir / "rsa.pem").string()})
                  .exit_code,
              0);
    ASSERT_EQ(openssl({"genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                       (dir / "ec.pem").string()})
                  .exit_code,
              0);
    ASSERT_EQ(
        openssl({"genpkey", "-algorithm", "ed448", "-out", (dir / "ed448.pem").string()}).exit_code,
        0);
    // A well-formed PEM file that holds only the public half, so a refusal of it concerns the
    // missing private key and not a damaged file.
    ASSERT_EQ(openssl({"pkey", "-in", (dir / "ed25519.pem").string(), "-pubout", "-out",
                       (dir / "public.pem").string()})
                  .exit_code,
              0);
    // The file exists and can be read, so the refusal comes from its content, not from a missing
    // path.
    write_file(dir / "garbage.pem", "not a key\n");
  }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }

  // Dereferences the suite's folder, so it works only between SetUpTestSuite and
  // TearDownTestSuite. It does not check that the file exists: a misspelt name shows up only when
  // a script tries to read it.
  static fs::path key(const std::string& name) { return keys->path() / (name + ".pem"); }

  // scripts/release --check with these arguments after the version, the key and the two
  // addresses, unless `args` gives them.
  test::RunResult release_check(const std::string& version, std::vector<std::string> args = {}) {
    // Looks for the option as a whole word of its own, so an argument written as "--key=file"
    // would not count and the default would be added as well.
    const auto has = [&](const std::string& option) {
      return std::find(args.begin(), args.end(), option) != args.end();
    };
    // Either key option suppresses the default. Without the second test, a case that passes only
    // --public-key would also get --key and be refused for giving both.
    if (!has("--key") && !has("--public-key")) args.insert(args.end(), {"--key", key("ed25519")});
    if (!has("--notice-url")) {
      args.insert(args.end(), {"--notice-url", "https://updates.example.com/pos/notice.json"});
    }
    if (!has("--download-url")) {
      args.insert(args.end(), {"--download-url", "https://updates.example.com/pos/pos.exe"});
    }
    // Added on every call, so a case must not put --version or --out among its own arguments.
    args.insert(args.end(), {"--version", version, "--out", out.string(), "--check"});
    return run_script("release", args);
  }

  static test::TempDir* keys;
  // GoogleTest builds a new fixture object for each test, so this folder is not shared between
  // tests, unlike the keys. It must be declared before `out`, whose initializer uses it.
  test::TempDir dir;
  // Only a path: the fixture does not create the folder, and a test that needs a release already
  // made there creates it.
  const fs::path out = dir.path() / "release";
};

test::TempDir* ReleaseScriptsTest::keys = nullptr;

TEST_F(ReleaseScriptsTest, ReleaseComparesVersionsAsTheUpdateProgramDoes) {
  struct Case {
    std::string last;  // empty: no release made yet
    std::string version;
    int exit_code;
    std::string err;  // after "release: "
  };
  // Exit code 1 means a well-formed version that is not newer, 2 a version that cannot be used at
  // all. The largest 64-bit number can still be followed, by adding a part: 18446744073709551615.1
  // beats 18446744073709551615 because 1 is more than the missing zero.
  const Case cases[] = {
      {"", "9.9.9", 0, ""},
      {"1.2.3.4.9", "1.2.3.4.10", 0, ""},
      {"0.9", "0.10", 0, ""},
      {"9.9.9", "9.9.10", 0, ""},
      {"18446744073709551615", "18446744073709551615.1", 0, ""},
      {"1.2", "1.2.0", 1,
       "1.2.0 is not newer than the last release made, 1.2: the update programs read the two as "
       "the same version"},
      {"0.3.0", "0.3.0.0", 1,
       "0.3.0.0 is not newer than the last release made, 0.3.0: the update programs read the two "
       "as the same version"},
      {"0.3.0", "0.3.0", 1,
       "0.3.0 is not newer than the last release made, 0.3.0: the update programs read the two "
       "as the same version"},
      {"0.10", "0.9", 1, "0.9 is not newer than the last release made, 0.10"},
      {"0.3.0", "18446744073709551616.0.0", 2,
       "POS_VERSION 18446744073709551616.0.0: 18446744073709551616 is beyond 64 bits "
       "(18446744073709551615 at most); no update program would compare it"},
      {"", "0.2.0-rc1", 2,
       "POS_VERSION must be numbers separated by dots, e.g. 0.2.0, not '0.2.0-rc1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last + " -> " + c.version);
    // Clears the last-version of the case before, which would otherwise decide this one. An absent
    // folder is no error here.
    fs::remove_all(out);
    if (!c.last.empty()) {
      fs::create_directories(out);
      write_file(out / "last-version", c.last + "\n");
    }
    const auto run = release_check(c.version);
    EXPECT_EQ(run.exit_code, c.exit_code);
    if (c.exit_code == 0) {
      // Only the start is compared, since the message goes on to name the verifying key, which is
      // made anew on each run of the suite.
      EXPECT_TRUE(run.err.starts_with("release: " + c.version + " can be built")) << run.err;
    } else {
      EXPECT_EQ(run.err, "release: " + c.err + "\n");
    }
  }
}

TEST_F(ReleaseScriptsTest, ReleaseTakesOnlyAnEd25519PrivateKey) {
  const std::string public_hex = run_script("update-key", {"--public", key("ed25519")}).out;
  // An Ed25519 public key is 32 bytes, so 64 hexadecimal digits and the newline make 65
  // characters. The expected messages below are built from these digits, so a wrong length ends
  // the test here.
  ASSERT_EQ(public_hex.size(), 65u) << public_hex;
  const std::string hex = public_hex.substr(0, 64);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the whole of standard error, or its start when it ends with "…"
  };
  const std::string not_ed25519 = " is not an Ed25519 private key: ";
  // A key file refused for its content gives exit code 1 and a message that starts with
  // "update-key:", even though release was run. A malformed or contradictory option gives 2 and a
  // message from release itself. Dropping the first digit of the key leaves 63, one too few.
  const Case cases[] = {
      {{"--key", key("ed25519")}, 0, "release: 0.2.0 can be built (verifying key " + hex + ")\n"},
      {{"--public-key", hex}, 0, "release: 0.2.0 can be built (verifying key " + hex + ")\n"},
      {{"--key", key("rsa")},
       1,
       "update-key: " + key("rsa").string() + not_ed25519 + "its type is rsaEncryption\n"},
      {{"--key", key("ec")},
       1,
       "update-key: " + key("ec").string() + not_ed25519 + "its type is id-ecPublicKey\n"},
      {{"--key", key("ed448")},
       1,
       "update-key: " + key("ed448").string() + not_ed25519 + "its type is ED448\n"},
      {{"--key", key("public")},
       1,
       "update-key: " + key("public").string() + not_ed25519 +
           "openssl cannot read it as a private key\n"},
      {{"--key", key("garbage")},
       1,
       "update-key: " + key("garbage").string() + not_ed25519 +
           "openssl cannot read it as a private key\n"},
      {{"--public-key", hex.substr(1)},
       2,
       "release: '" + hex.substr(1) +
           "' is not a public key (the 64 hexadecimal digits that scripts/update-key printed)\n"},
      {{"--key", key("ed25519"), "--public-key", hex},
       2,
       "release: give --key (build and sign here) or --public-key (build here, sign elsewhere), "
       "not both\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto run = release_check("0.2.0", c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Compares the whole of standard error, so an extra line from openssl or from a script fails
    // the case too.
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(ReleaseScriptsTest, ReleaseTakesTheAddressesAndPercentagesTheUpdateProgramTakes) {
  struct Case {
    std::vector<std::string> args;
    std::string refused;  // empty: accepted
  };
  const std::string not_fetched =
      " is not an address the update program fetches from (https, or http on localhost)";
  // Both ends of the rollout range, 0 and 100, are accepted, but the number must be written
  // plainly: "05" and "5.0" are refused though their values lie in range. The scheme must be in
  // lower case, and the host must be localhost as a whole, not merely begin with it, as
  // localhost.example.com does.
  const Case cases[] = {
      {{"--download-url", "http://localhost:8000/zenthoria-pos.exe"}, ""},
      {{"--notice-url", "http://127.0.0.1/notice.json"}, ""},
      {{"--rollout", "0"}, ""},
      {{"--rollout", "5"}, ""},
      {{"--rollout", "100"}, ""},
      {{"--download-url", "http://updates.example.com/pos.exe"},
       "http://updates.example.com/pos.exe" + not_fetched},
      {{"--notice-url", "HTTPS://updates.example.com/notice.json"},
       "HTTPS://updates.example.com/notice.json" + not_fetched},
      {{"--download-url", "http://localhost.example.com/pos.exe"},
       "http://localhost.example.com/pos.exe" + not_fetched},
      {{"--rollout", "101"}, "'101' is not a rollout percentage (a whole number from 0 to 100)"},
      {{"--rollout", "-1"}, "'-1' is not a rollout percentage (a whole number from 0 to 100)"},
      {{"--rollout", "5.0"}, "'5.0' is not a rollout percentage (a whole number from 0 to 100)"},
      {{"--rollout", "05"}, "'05' is not a rollout percentage (a whole number from 0 to 100)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto run = release_check("0.2.0", c.args);
    if (c.refused.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
    } else {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.err, "release: " + c.refused + "\n");
    }
  }
}

TEST_F(ReleaseScriptsTest, NoticeCarriesItsRolloutAndChangesItWithoutTheKey) {
  // A payload that carries its version, as every build does.
  const fs::path payload = dir.path() / "payload";
  // The embedded version is the same 0.2.0 that is passed as --version below.
  write_file(payload, test::with_embedded_version("#!/bin/sh\nexit 0\n", "0.2.0"));
  const fs::path notice_file = dir.path() / "notice.json";
  std::vector<std::string> make{"--key",     key("ed25519"), "--payload", payload.string(),
                                "--version", "0.2.0",        "--url",     "https://u.example/p"};
  const auto plain = run_script("update-notice", make);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // Without --rollout the field is left out altogether, not written as 100.
  EXPECT_FALSE(nlohmann::json::parse(plain.out).contains("rollout_percent"));
  make.insert(make.end(), {"--rollout", "5"});
  const auto staged = run_script("update-notice", make);
  ASSERT_EQ(staged.exit_code, 0) << staged.err;
  // Kept unchanged as the baseline for every edit below.
  const nlohmann::json notice = nlohmann::json::parse(staged.out);
  EXPECT_EQ(notice["rollout_percent"], 5);
  write_file(notice_file, staged.out);

  // Raised, then paused, then moved to another address: nothing else changes.
  struct Step {
    std::vector<std::string> args;
    int percent;
    std::string url;
  };
  // The steps build on each other through the one file: the last gives only --url and still
  // expects 0 percent, left by the step before.
  const Step steps[] = {
      {{"--rollout", "25"}, 25, "https://u.example/p"},
      {{"--rollout", "0"}, 0, "https://u.example/p"},
      {{"--url", "http://localhost:8000/p"}, 0, "http://localhost:8000/p"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[1]);
    // No --key is passed. The result is read back from the file, because the edit is made in
    // place.
    std::vector<std::string> args{"--edit", notice_file.string()};
    args.insert(args.end(), s.args.begin(), s.args.end());
    const auto edited = run_script("update-notice", args);
    ASSERT_EQ(edited.exit_code, 0) << edited.err;
    // Starts from the first notice and replaces just the two editable fields, so a change to any
    // other field fails the comparison. Values are compared, not text, so spacing and key order do
    // not matter.
    nlohmann::json expected = notice;
    expected["rollout_percent"] = s.percent;
    expected["download_url"] = s.url;
    EXPECT_EQ(nlohmann::json::parse(read_file(notice_file)), expected);
  }

  struct Refusal {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // The same split of exit codes as in scripts/release: 1 for a key file of the wrong type, 2 for
  // a malformed percentage.
  const Refusal refusals[] = {
      {{"--key", key("rsa"), "--payload", payload.string(), "--version", "0.2.0", "--url", "u"},
       1,
       "update-key: " + key("rsa").string() +
           " is not an Ed25519 private key: its type is rsaEncryption\n"},
      {{"--edit", notice_file.string(), "--rollout", "250"},
       2,
       "update-notice: '250' is not a rollout percentage (a whole number from 0 to 100)\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args[1]);
    const auto run = run_script("update-notice", r.args);
    EXPECT_EQ(run.exit_code, r.exit_code);
    EXPECT_EQ(run.err, r.err);
  }
}

TEST_F(ReleaseScriptsTest, NextVersionAlwaysExists) {
  struct Case {
    const char* version;
    const char* next;
  };
  // The last part goes up by one with no carry: 9.9.9 gives 9.9.10, not 10.0.0. "09" must be read
  // as decimal nine, since shell arithmetic would take the leading zero for octal and reject it.
  // When the last part is already the 64-bit maximum, ".1" is appended instead.
  const Case cases[] = {
      {"0.1.0", "0.1.1"},
      {"9.8.9", "9.8.10"},
      {"9.9.9", "9.9.10"},
      {"9", "10"},
      {"99.9", "99.10"},
      {"0.1.09", "0.1.10"},
      {"18446744073709551615", "18446744073709551615.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(run_script("version-record", {"next", c.version}).out, std::string(c.next) + "\n");
    // The script and the C++ helper compute the next version separately, so a change to one rule
    // must be made in both.
    EXPECT_EQ(test::next_version(c.version), c.next);  // the tests' own helper
    // The old version goes first and the candidate second; the answer describes the second.
    EXPECT_EQ(run_script("update-program", {"--compare-versions", c.version, c.next}).out,
              "newer\n");
  }
}

// Gives an empty string when `times` is zero or less.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(ReleaseScriptsTest, BuildRefusesAVersionNoUpdateProgramCompares) {
  struct Case {
    std::string version;
    bool accepted;
  };
  // The 64-bit limit holds for each part, not just the first: twenty nines after "0." are refused.
  // The length limit is separate: 31 times "1." plus "10" is 62 + 2 = 64 characters and passes,
  // while 32 times "1." plus "1" is 65 and fails, though every part is small.
  const Case cases[] = {
      {"0.1.0", true},
      {"1.2.3.4.10", true},
      {"18446744073709551615.0", true},
      {"0018446744073709551615", true},   // leading zeros do not count
      {repeated("1.", 31) + "10", true},  // 64 characters
      {"18446744073709551616.0.0", false},
      {"0.99999999999999999999", false},
      {repeated("1.", 32) + "1", false},  // 65 characters
      {"1.x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Runs the rule alone in CMake's script mode, without configuring a build. The -D definition
    // must come before -P, or the script would not see the version.
    const auto run = test::run_program(
        POS_CMAKE_COMMAND,
        {"-DPOS_VERSION=" + c.version, "-P", (k_root / "cmake" / "version_check.cmake").string()});
    // Only success or failure is compared; CMake's message is shown when a case fails but is not
    // itself checked.
    EXPECT_EQ(run.exit_code == 0, c.accepted) << run.err;
  }
}

}  // namespace
}  // namespace pos
