#include "updater/install_trial.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_util.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;

const std::string k_digest = "93fef683d2ef90be755d0dfe7b0c1c2a61b7b3c6a1e35ab5f5b1f2f2b6f4a1c0";

class InstallTrialTest : public ::testing::Test {
 protected:
  void write_record(const std::string& text) {
    std::ofstream out(record, std::ios::binary | std::ios::trunc);
    out << text;
  }

  test::TempDir dir;
  const fs::path executable = dir.path() / "zenthoria-pos";
  const fs::path record = dir.path() / ".update.trial";
};

TEST_F(InstallTrialTest, RecordReadsBackAndClears) {
  ASSERT_TRUE(record_pending_trial(executable, {"0.2.0", k_digest}));
  EXPECT_EQ(test::read_file(record), "0.2.0\n" + k_digest + "\n");
  const auto read = read_pending_trial(executable);
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ((*read)->version, "0.2.0");
  EXPECT_EQ((*read)->digest, k_digest);

  ASSERT_TRUE(clear_pending_trial(executable));
  EXPECT_FALSE(fs::exists(record));
  const auto none = read_pending_trial(executable);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(clear_pending_trial(executable));  // nothing to clear is no failure
}

TEST_F(InstallTrialTest, RecordCutShortNamesNoBuild) {
  // What a power cut can leave while the record is written: it names no build, so no
  // terminal's bytes match it.
  const std::string cut_short[] = {"",
                                   "0.2.0",
                                   "0.2.0\n",
                                   "0.2.0\n" + k_digest.substr(0, 10),
                                   "0.2.0\n" + k_digest,
                                   "0.2.0\n" + k_digest + "0\n"};
  for (const std::string& text : cut_short) {
    SCOPED_TRACE(text);
    write_record(text);
    const auto read = read_pending_trial(executable);
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ((*read)->digest, "");
  }
}

TEST_F(InstallTrialTest, FailuresNameTheRecord) {
  const fs::path missing = dir.path() / "missing" / "zenthoria-pos";
  const auto recorded = record_pending_trial(missing, {"0.2.0", k_digest});
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(recorded.error().starts_with("Cannot record the pending trial " +
                                           (dir.path() / "missing" / ".update.trial").string() +
                                           ": "))
      << recorded.error();
}

}  // namespace
}  // namespace pos
