// The update log: the line of one check, appending beside the terminal, the rotation at the
// cap, a last line cut short, and a log that cannot be written.

#include "update/update_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "test_util.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(UpdateLogTest, LineTellsTheCheck) {
  using namespace std::chrono;
  // 2026-05-01 09:30:12.750 UTC: the log shows whole seconds.
  const system_clock::time_point time =
      sys_days{year{2026} / May / 1} + hours{9} + minutes{30} + seconds{12} + milliseconds{750};
  struct Case {
    UpdateRunRecord record;
    std::string line;
  };
  const Case cases[] = {
      {{"0.1.0",
        "0.1.0",
        "https://updates.example.com/pos/notice.json",
        "0.2.0",
        {"installed v0.2.0", "v0.2.0 passed its start-up check",
         "brought zenthoria-pos-mcp up to v0.2.0"}},
       "2026-05-01T09:30:12+00:00 | update program 0.1.0 | terminal 0.1.0 | notice "
       "https://updates.example.com/pos/notice.json | offered 0.2.0 | installed v0.2.0; v0.2.0 "
       "passed its start-up check; brought zenthoria-pos-mcp up to v0.2.0\n"},
      // A check that ended before it knew the terminal or read a notice.
      {{"0.1.0", "", "", "", {"failed: Update not started: An update of C:\\pos is running"}},
       "2026-05-01T09:30:12+00:00 | update program 0.1.0 | terminal - | notice - | offered - | "
       "failed: Update not started: An update of C:\\pos is running\n"},
      {{"0.1.0", "0.1.0", "/media/usb/notice.json", "0.1.0", {}},
       "2026-05-01T09:30:12+00:00 | update program 0.1.0 | terminal 0.1.0 | notice "
       "/media/usb/notice.json | offered 0.1.0 | -\n"},
      // Whatever a value holds, the record stays one line.
      {{"0.1.0", "0.1.0", "/media/usb\nnotice\r.json", "0.2.0\t", {"failed: a\nb"}},
       "2026-05-01T09:30:12+00:00 | update program 0.1.0 | terminal 0.1.0 | notice "
       "/media/usb notice .json | offered 0.2.0  | failed: a b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(update_log_line(c.record, time), c.line);
  }
}

class UpdateLogFolderTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  const fs::path log = dir.path() / "update.log";
  const fs::path previous = dir.path() / "update.log.1";
};

TEST_F(UpdateLogFolderTest, AppendsAndRotatesPastTheCap) {
  // Lines of 10 bytes under a cap of 25: two fit, the third starts a new log.
  const std::string lines[] = {"line 1...\n", "line 2...\n", "line 3...\n", "line 4...\n",
                               "line 5...\n"};
  struct Step {
    std::string log;
    std::string previous;  // empty: none
  };
  const Step steps[] = {
      {lines[0], ""},
      {lines[0] + lines[1], ""},
      {lines[2], lines[0] + lines[1]},
      {lines[2] + lines[3], lines[0] + lines[1]},
      {lines[4], lines[2] + lines[3]},  // one old log kept
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_TRUE(append_update_log(dir.path(), lines[i], 25));
    EXPECT_EQ(read_file(log), steps[i].log);
    EXPECT_EQ(fs::exists(previous), !steps[i].previous.empty());
    EXPECT_EQ(read_file(previous), steps[i].previous);
  }
  EXPECT_EQ(k_update_log_cap, 262144u);
}

TEST_F(UpdateLogFolderTest, LineCutShortDoesNotSwallowTheNext) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"", "new\n"},
      {"old\n", "old\nnew\n"},
      {"old\nhalf a li", "old\nhalf a li\nnew\n"},
      // A power cut can leave zeros where a line was being written.
      {"old\n" + std::string(4, '\0'), "old\n" + std::string(4, '\0') + "\nnew\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    write_file(log, c.before);
    ASSERT_TRUE(append_update_log(dir.path(), "new\n"));
    EXPECT_EQ(read_file(log), c.after);
  }
}

TEST_F(UpdateLogFolderTest, LogThatCannotBeWrittenIsReported) {
  fs::create_directory(log);  // the name taken by a folder
  const auto taken = append_update_log(dir.path(), "new\n");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with("Cannot write the update log " + log.string() + ": "))
      << taken.error();
#ifndef _WIN32
  EXPECT_EQ(taken.error(),
            "Cannot write the update log " + log.string() + ": Is a directory (os error 21)");
  // A full disk: every write fails.
  fs::remove(log);
  fs::create_symlink("/dev/full", log);
  const auto full = append_update_log(dir.path(), "new\n");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Cannot write the update log " + log.string() +
                              ": No space left on device (os error 28)");
#endif
  EXPECT_FALSE(fs::exists(previous));
}

}  // namespace
}  // namespace pos
