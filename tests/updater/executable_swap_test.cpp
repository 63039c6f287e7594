/*
 * Exercises the swap that replaces an executable with a new build, and the repair of a swap that
 * died halfway. Most tests start from a temporary folder holding an old build, call
 * apply_binary_swap_to in this process, then compare the result text, the file contents and often
 * the whole folder listing. Failures come either from obstacles placed in the folder or from the
 * rename and write functions of SwapTarget, which a test replaces to fail at a chosen step and
 * otherwise forwards to the real call. The last tests go through a separate program that swaps its
 * own executable, and through apply_binary_swap with a digest that cannot match.
 */
#include "updater/executable_swap.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "test_util.hpp"
#include "updater/signature.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a plain char can hold.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Holds the id of the calling process, so it names the swap's staging file only for swaps made
// inside this test process, not for those of a program the tests start.
std::string staging_name() {
  return ".update_new_" + std::to_string(platform::process_id()) + ".tmp";
}

#ifdef _WIN32
constexpr const char* k_exe_suffix = ".exe";
// MoveFileExW's error for a source that does not exist: ERROR_FILE_NOT_FOUND.
constexpr int k_missing_file_error = 2;
// This code and the next are only turned into message text for injected failures. The missing-file
// code above is different: it is compared with what a real rename reports, so it has to match the
// platform's own code.
constexpr int k_denied_error = 5;      // ERROR_ACCESS_DENIED
constexpr int k_no_space_error = 112;  // ERROR_DISK_FULL
#else
constexpr const char* k_exe_suffix = "";
constexpr int k_missing_file_error = ENOENT;
constexpr int k_denied_error = EPERM;
constexpr int k_no_space_error = ENOSPC;
#endif

// The names in `folder`.
std::set<std::string> files_in(const fs::path& folder) {
  // A set is sorted, so comparing it with an expected listing does not depend on the order in
  // which the directory is iterated. Folders and links appear by name too, and subfolders are not
  // entered.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A payload that can be started, with the arguments to start it with: a shell script on
// POSIX; on Windows, where a script is no executable, the terminal's own executable.
struct RunnablePayload {
  std::string bytes;
  std::vector<std::string> args;
};

RunnablePayload runnable_payload() {
#ifdef _WIN32
  return {read_file(POS_EXE_PATH), {"mcp"}};
#else
  // The "#!" line lets the system start the file directly, with no arguments.
  return {"#!/bin/sh\necho new build\n", {}};
#endif
}

// What the payload prints when it is started.
std::string expected_output(const RunnablePayload& payload) {
#ifdef _WIN32
  // Runs the original executable with the same arguments to get the reference, so the test does
  // not fix what that program prints.
  return test::run_program(POS_EXE_PATH, payload.args).out;
#else
  (void)payload;
  return "new build\n";
#endif
}

// Takes a Result so that a test can also pass a path that failed to resolve. The other fields keep
// their defaults until the test overrides them.
SwapTarget target_at(Result<fs::path> executable) {
  SwapTarget target;
  target.executable = std::move(executable);
  return target;
}

// The framework builds a new fixture for each test, so no test sees another's folder. The members
// initialise in declaration order and build on each other: the paths need dir, payload refers into
// runnable, and digest hashes payload. Reordering them would read members that do not exist yet.
class ExecutableSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(executable, "old build");
    // 0750 differs from the 0644 or 0755 that a common umask gives, so finding it on the swapped
    // file shows that the mode was carried over.
    fs::permissions(executable, fs::perms(0750));
  }

  test::TempDir dir;
  const fs::path executable = dir.path() / "terminal.exe";
  const fs::path backup = dir.path() / "terminal.exe.old";
  const fs::path staging = dir.path() / staging_name();
  const RunnablePayload runnable = runnable_payload();
  // A reference to the bytes held by runnable, not a copy, so runnable has to be declared before
  // it.
  const std::string& payload = runnable.bytes;
  const std::string digest = sha256_hex(payload);
};

TEST_F(ExecutableSwapTest, SwapsInANewRunnableExecutable) {
  write_file(backup, "backup of an earlier update");
  // The capture is ended before the first ASSERT, because a failing ASSERT returns from the test
  // and would leave the capture open for the next test that starts one.
  testing::internal::CaptureStdout();
  // The upper-case digest shows that the comparison ignores the case of the hex digits.
  const auto result = apply_binary_swap_to(payload, upper(digest), target_at(executable));
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(out, "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
                     platform::path_text(executable) + "\n");
  EXPECT_EQ(read_file(executable), payload);
  EXPECT_EQ(read_file(backup), "old build");  // the earlier backup was replaced
  // The full listing also proves that neither the staging file nor a temporary backup remains.
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"terminal.exe", "terminal.exe.old"}));
#ifndef _WIN32
  EXPECT_EQ(fs::status(executable).permissions() & fs::perms::mask, fs::perms(0750));
#endif
  // Starting the file under its final name shows that it is a complete, runnable program and not
  // just the right bytes.
  const auto run = test::run_program(executable.string(), runnable.args);
  EXPECT_EQ(run.out, expected_output(runnable));
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(ExecutableSwapTest, RemovesStagingFilesThatEarlierInstallsLeftBehind) {
  // Left by installs whose process died while writing; other names stay.
  const std::vector<std::string> stale{".update_new_1.tmp", ".update_new_99999999.tmp",
                                       ".update_self_5.tmp"};
  for (const std::string& name : stale) write_file(dir.path() / name, "partial");
  // Each name misses the pattern in one way: no digits, a letter after the digits, no leading dot,
  // and text after ".tmp".
  const std::vector<std::string> kept{".update_new_.tmp", ".update_new_12x.tmp", "update_new_1.tmp",
                                      ".update_new_1.tmp.keep"};
  for (const std::string& name : kept) write_file(dir.path() / name, "keep");
  // The name fits the pattern, but it is a directory, and the cleanup must leave it in place.
  fs::create_directory(dir.path() / ".update_new_2.tmp");
#ifndef _WIN32
  // A link of that name is neither followed nor removed.
  const fs::path elsewhere = dir.path() / "elsewhere";
  write_file(elsewhere, "not to be removed");
  fs::create_symlink(elsewhere, dir.path() / ".update_new_3.tmp");
#endif
  testing::internal::CaptureStdout();
  const auto result = apply_binary_swap_to(payload, digest, target_at(executable));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(read_file(dir.path() / name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(dir.path() / ".update_new_2.tmp"));
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".update_new_3.tmp"));
  EXPECT_EQ(read_file(elsewhere), "not to be removed");
#endif
}

TEST_F(ExecutableSwapTest, DigestMismatchTouchesNoFile) {
  // One trailing space is enough for a mismatch: the expected digest is not trimmed, and the
  // message repeats it with the space.
  const std::string blank_padded = digest + " ";
  const auto result = apply_binary_swap_to(payload, blank_padded, target_at(executable));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Binary swap aborted: SHA-256 digest mismatch. Expected: " +
                                blank_padded + ", Got: " + digest);
  EXPECT_EQ(read_file(executable), "old build");
  // The fixture writes one file, so a count of 1 means that no staging file, backup or record was
  // added.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(ExecutableSwapTest, BackupThatCannotTakeItsNameUndoesTheSwap) {
  // A directory that is not empty under the backup name cannot be replaced: the previous
  // build returns to the executable's name and nothing of the swap is left.
  fs::create_directory(backup);
  write_file(backup / "keep", "x");
  const auto result = apply_binary_swap_to(payload, digest, target_at(executable));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to rename currently running executable to .old");
  EXPECT_EQ(read_file(executable), "old build");
  EXPECT_EQ(read_file(backup / "keep"), "x");
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"terminal.exe", "terminal.exe.old"}));
}

TEST_F(ExecutableSwapTest, FailedRenameLeavesTheExecutableTheBackupAndNoStagingFile) {
  // The executable cannot be replaced or moved (an immutable file, say): every rename that
  // involves its name fails. Nothing is deleted for it, and the swap removes its own files.
  struct Case {
    const char* name;
    // False lets the staging file replace the executable in one rename. True first renames the
    // executable to its backup name and then moves the staging file in, so a different step fails
    // first and the message differs.
    bool move_aside_first;
    std::string error;
  };
  const std::string denied = platform::system_error_text(k_denied_error);
  const Case cases[] = {
      {"one rename", false, "Failed to swap new binary into place, rolled back: " + denied},
      {"moved aside first", true, "Failed to rename currently running executable to .old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(backup, "backup of an earlier update");
    SwapTarget target = target_at(executable);
    target.move_aside_first = c.move_aside_first;
    // Checking both sides covers both orders: the executable is the source when it is moved aside
    // and the destination when the new build takes its name. Renames between other names still
    // really happen.
    target.rename = [&](const fs::path& from, const fs::path& to) -> Result<void> {
      if (from == executable || to == executable) return fail(denied);
      return platform::rename_replacing(from, to);
    };
    // Receives the bare system text. The second case needs it, since its message does not include
    // the reason.
    std::string cause;
    const auto result = apply_binary_swap_to(payload, digest, target, &cause);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(cause, denied);
    EXPECT_EQ(read_file(executable), "old build");
    // The earlier backup must survive in both orders, even though a successful swap would have
    // replaced it.
    EXPECT_EQ(read_file(backup), "backup of an earlier update");
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"terminal.exe", "terminal.exe.old"}));
  }
}

TEST_F(ExecutableSwapTest, SecondRenameFailureRollsBack) {
  // Moved aside first: the second rename finds its staging file gone, a real failure of the
  // real rename, and the executable returns from its backup.
  SwapTarget target = target_at(executable);
  target.move_aside_first = true;
  int renames = 0;
  target.rename = [&](const fs::path& from, const fs::path& to) {
    // Rename 1 moves the executable to the backup. Before rename 2 the staging file is deleted, so
    // the real call fails for a missing source. Rename 3 is the rollback from the backup and runs
    // untouched, as the counter is then past 2.
    if (++renames == 2) fs::remove(from);
    return platform::rename_replacing(from, to);
  };
  const auto result = apply_binary_swap_to(payload, digest, target);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to swap new binary into place, rolled back: " +
                                platform::system_error_text(k_missing_file_error));
#ifndef _WIN32
  // The check above builds its expectation with system_error_text and would accept whatever that
  // returns. This one pins the literal wording.
  EXPECT_EQ(result.error(),
            "Failed to swap new binary into place, rolled back: No such file or directory (os "
            "error 2)");
#endif
  EXPECT_EQ(read_file(executable), "old build");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(ExecutableSwapTest, FailedRollbackIsReportedWithThePlaceOfThePreviousBuild) {
  // Moved aside first, the staging file cannot take the executable's name and the backup
  // cannot return to it either: the name is missing, and the message says where the
  // previous build is. The next install's repair puts it back.
  SwapTarget target = target_at(executable);
  target.move_aside_first = true;
  const std::string denied = platform::system_error_text(k_denied_error);
  target.rename = [&](const fs::path& from, const fs::path& to) -> Result<void> {
    // Only the destination is checked, so moving the executable aside succeeds, while both the
    // swap and the rollback, which end at that name, fail.
    if (to == executable) return fail(denied);
    return platform::rename_replacing(from, to);
  };
  const auto result = apply_binary_swap_to(payload, digest, target);
  ASSERT_FALSE(result);
  // The denied text appears twice: first as the reason for the failed swap, then as the reason for
  // the failed rollback.
  EXPECT_EQ(result.error(), "Failed to swap new binary into place: " + denied +
                                "; the rollback failed too (" + denied +
                                "): the previous build is " + platform::path_text(backup));
  EXPECT_FALSE(fs::exists(executable));
  EXPECT_EQ(read_file(backup), "old build");
  EXPECT_FALSE(fs::exists(staging));

  // The repair gets only the path, not the target, so the failing rename above does not affect it.
  const auto repaired = repair_interrupted_swap(executable);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(*repaired, SwapRepair::Restored);
  EXPECT_EQ(read_file(executable), "old build");
  // The backup name is gone as well: the previous build was moved back, not copied.
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"terminal.exe"}));
}

TEST_F(ExecutableSwapTest, FailedWriteRemovesThePartialStagingFile) {
  // A full disk: part of the payload reaches the staging file, then the write fails.
  SwapTarget target = target_at(executable);
  const std::string no_space = platform::system_error_text(k_no_space_error);
  // Leaves a truncated file before failing. The POSIX payload has 25 bytes, so 12 of them reach
  // the staging path. The permissions argument is ignored.
  target.write = [&](const fs::path& path, std::string_view data, fs::perms) -> Result<void> {
    write_file(path, data.substr(0, data.size() / 2));
    return fail(no_space);
  };
  std::string cause;
  const auto result = apply_binary_swap_to(payload, digest, target, &cause);
  ASSERT_FALSE(result);
  // The message names only the step that failed; the disk-full text arrives through cause.
  EXPECT_EQ(result.error(), "Failed to write new binary to staging path");
  EXPECT_EQ(cause, no_space);
  EXPECT_EQ(read_file(executable), "old build");
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"terminal.exe"}));
}

TEST_F(ExecutableSwapTest, RecordsAPendingTrialBeforeTheNewBuildTakesTheName) {
  SwapTarget target = target_at(executable);
  target.trial_version = "0.2.0";
  std::string recorded_when_renamed;
  target.rename = [&](const fs::path& from, const fs::path& to) {
    // Reads the record just before the real rename, which proves the order. A check made after the
    // swap could not tell whether the record came before or after the new build took the name.
    if (to == executable) recorded_when_renamed = read_file(dir.path() / ".update.trial");
    return platform::rename_replacing(from, to);
  };
  testing::internal::CaptureStdout();
  const auto result = apply_binary_swap_to(payload, digest, target);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(recorded_when_renamed, "0.2.0\n" + digest + "\n");
  EXPECT_EQ(read_file(dir.path() / ".update.trial"), "0.2.0\n" + digest + "\n");

  // A swap that fails takes its record with it.
  fs::remove(dir.path() / ".update.trial");
  // Fails whatever rename is asked for, so the new build cannot take the name.
  target.rename = [&](const fs::path&, const fs::path&) -> Result<void> { return fail("no"); };
  const auto failed = apply_binary_swap_to(payload, digest, target);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(dir.path() / ".update.trial"));
}

TEST_F(ExecutableSwapTest, RepairsWhatADeadSwapLeft) {
  // The folder as a swap of process 4242 left it when it died at each point that leaves
  // more than the executable, and as the repair leaves it.
  struct Case {
    const char* name;
    // Maps file names to contents. The contents tell the builds apart, and cut-off ones such as
    // "ne" and "ol" stand for writes that were interrupted.
    std::map<std::string, std::string> before;
    // Nothing also covers rows where leftover temporary files are deleted. Completed and Restored
    // mark the rows where the backup or the executable itself changes.
    SwapRepair repair;
    std::map<std::string, std::string> after;
  };
  // The surviving files tell how far the swap got. With the executable and a staging file both
  // present, the new build has not taken the name, so a temporary backup may be partial ("ol") and
  // is dropped. With the staging file gone, the temporary backup is whole ("old") and replaces
  // "older" under the backup name. With the executable missing, the backup returns to its name. A
  // temporary backup of another executable with the same process number, 4242, keeps the staging
  // file from being deleted.
  const Case cases[] = {
      {"nothing to do",
       {{"terminal.exe", "old"}, {"terminal.exe.old", "older"}},
       SwapRepair::Nothing,
       {{"terminal.exe", "old"}, {"terminal.exe.old", "older"}}},
      {"died while writing the staging file",
       {{"terminal.exe", "old"}, {".update_new_4242.tmp", "ne"}},
       SwapRepair::Nothing,
       {{"terminal.exe", "old"}}},
      {"died while copying the backup",
       {{"terminal.exe", "old"},
        {"terminal.exe.old", "older"},
        {".update_new_4242.tmp", "new"},
        {"terminal.exe.old.4242.tmp", "ol"}},
       SwapRepair::Nothing,
       {{"terminal.exe", "old"}, {"terminal.exe.old", "older"}}},
      {"died after the new build took the name",
       {{"terminal.exe", "new"},
        {"terminal.exe.old", "older"},
        {"terminal.exe.old.4242.tmp", "old"}},
       SwapRepair::Completed,
       {{"terminal.exe", "new"}, {"terminal.exe.old", "old"}}},
      {"died between the two renames",
       {{"terminal.exe.old", "old"}, {".update_new_4242.tmp", "new"}},
       SwapRepair::Restored,
       {{"terminal.exe", "old"}}},
      {"a build handed over died before it took the name",
       {{"terminal.exe", "old"}, {".update_self_4242.tmp", "new"}},
       SwapRepair::Nothing,
       {{"terminal.exe", "old"}}},
      {"another executable's unfinished swap keeps its staging file for that one's repair",
       {{"terminal.exe", "new"}, {".update_new_4242.tmp", "new"}, {"other.exe.old.4242.tmp", "x"}},
       SwapRepair::Nothing,
       {{"terminal.exe", "new"}, {".update_new_4242.tmp", "new"}, {"other.exe.old.4242.tmp", "x"}}},
      {"another executable's backups stay",
       {{"terminal.exe", "old"}, {"other.exe.old.4242.tmp", "x"}, {"terminal.exe.old.x.tmp", "y"}},
       SwapRepair::Nothing,
       {{"terminal.exe", "old"}, {"other.exe.old.4242.tmp", "x"}, {"terminal.exe.old.x.tmp", "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own folder: the fixture's already holds terminal.exe, which must be
    // absent in the case between the two renames.
    test::TempDir folder;
    for (const auto& [name, bytes] : c.before) write_file(folder.path() / name, bytes);
    const auto repaired = repair_interrupted_swap(folder.path() / "terminal.exe");
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(*repaired, c.repair);
    std::map<std::string, std::string> after;
    for (const std::string& name : files_in(folder.path())) {
      after[name] = read_file(folder.path() / name);
    }
    // Comparing whole maps catches a file left over or lost as well as wrong contents.
    EXPECT_EQ(after, c.after);
  }
}

TEST_F(ExecutableSwapTest, EarlyFailures) {
  struct Case {
    const char* name;
    SwapTarget target;
    std::string error;
  };
  // The three cases fail at successive steps: the path is itself an error, a bare file name has an
  // empty parent path, and a folder that does not exist cannot take the staging file. The text "No
  // such file" given to the first case does not show up in the expected message.
  const Case cases[] = {
      {"no executable path", target_at(fail("No such file")),
       "Failed to resolve current running executable path"},
      {"no parent directory", target_at(fs::path("terminal.exe")),
       "Cannot determine parent directory of current executable"},
      {"staging not writable", target_at(dir.path() / "missing" / "terminal.exe"),
       "Failed to write new binary to staging path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = apply_binary_swap_to(payload, digest, c.target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(ExecutableSwapTest, NameThatIsNotUnicodeBacksUpAsAppOld) {
#ifdef _WIN32
  const fs::path odd = dir.path() / std::wstring(L"term\xD800");  // an unpaired surrogate
#else
  // The byte 0xFF never occurs in valid UTF-8, so this name has no Unicode form.
  const fs::path odd = dir.path() / "term\xff";
#endif
  write_file(odd, "old build");
  // File systems that demand valid Unicode may refuse the name. The skip ends the test here,
  // before any swap is tried.
  if (!fs::exists(odd)) GTEST_SKIP() << "this file system cannot hold such a name";
  testing::internal::CaptureStdout();
  const auto result = apply_binary_swap_to(payload, digest, target_at(odd));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  // The backup is usually the executable's name with ".old" added; a name that cannot be written
  // as text falls back to this fixed one.
  EXPECT_EQ(read_file(dir.path() / "app.old"), "old build");
  EXPECT_EQ(read_file(odd), payload);
}

TEST_F(ExecutableSwapTest, ConcurrentSwapsDoNotShareTheStagingFile) {
  // Two executables in one folder share the staging name; each must end up with its own
  // payload.
  const fs::path second = dir.path() / "second.exe";
  write_file(second, "old build");
  // 8 << 20 is 8 MiB, large enough to make it likely that the two writes overlap in time. The
  // different fill letters would show up any mixing of the payloads.
  const std::string first_payload(8 << 20, 'a');
  const std::string second_payload(8 << 20, 'b');
  testing::internal::CaptureStdout();
  for (int round = 0; round < 3; ++round) {
    // Both results start as failures, so one that is never assigned cannot pass for success.
    Result<void> first_result = fail("not run");
    Result<void> second_result = fail("not run");
    // Both swaps run in one process and so have the same process id, which is what makes their
    // staging names equal.
    std::thread other([&] {
      second_result =
          apply_binary_swap_to(second_payload, sha256_hex(second_payload), target_at(second));
    });
    first_result =
        apply_binary_swap_to(first_payload, sha256_hex(first_payload), target_at(executable));
    // The other thread writes second_result and its own files, so nothing of it may be read before
    // the join.
    other.join();
    // The checks in the loop are EXPECTs, so a failure does not return early and leave the stdout
    // capture open.
    EXPECT_TRUE(first_result);
    EXPECT_TRUE(second_result);
    EXPECT_EQ(read_file(executable), first_payload);
    EXPECT_EQ(read_file(second), second_payload);
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(ExecutableSwapTest, StagingPathThatIsNoPlainFileIsRefused) {
  // Something that is not a plain file under the staging name is neither written through
  // nor moved into the executable's place.
  fs::create_directory(staging);
  const auto result = apply_binary_swap_to(payload, digest, target_at(executable));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to write new binary to staging path");
  EXPECT_EQ(read_file(executable), "old build");
  // The obstacle itself stays too: the clean-up after the failure removes only what the swap
  // created.
  EXPECT_TRUE(fs::is_directory(staging));
}

#ifndef _WIN32
TEST_F(ExecutableSwapTest, StagingPathThatIsASymbolicLinkIsNotFollowed) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  write_file(elsewhere, "not to be overwritten");
  fs::create_symlink(elsewhere, staging);
  const auto result = apply_binary_swap_to(payload, digest, target_at(executable));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to write new binary to staging path");
  // A write that went through the link would have changed this file.
  EXPECT_EQ(read_file(elsewhere), "not to be overwritten");
  EXPECT_EQ(read_file(executable), "old build");
  EXPECT_TRUE(fs::is_symlink(staging));
}
#endif

TEST(RunningExecutableSwapTest, ARunningProgramReplacesItsOwnExecutable) {
  // swap_self runs from a scratch folder and swaps itself for the terminal: the running
  // executable is moved aside to ".old" while it runs and the new one takes its name.
  test::TempDir dir;
  const std::string name = std::string("swapper") + k_exe_suffix;
  const fs::path executable = dir.path() / name;
  const fs::path payload_file = dir.path() / "payload.bin";
  // Works on a copy, so the built program stays as it is for other tests. The copy keeps the
  // file's permissions and can therefore be started.
  fs::copy_file(POS_SWAP_SELF_PATH, executable);
  fs::copy_file(POS_EXE_PATH, payload_file);
  // Read before the run, because afterwards this name holds the new build and the original is
  // found only under ".old".
  const std::string original = read_file(executable);

  const auto swap = test::run_program(executable.string(), {payload_file.string()});
  EXPECT_EQ(swap.err, "");
  EXPECT_EQ(swap.exit_code, 0);
  const std::string success =
      "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: ";
  EXPECT_TRUE(swap.out.starts_with(success)) << swap.out;
  // Only the end of the printed path is checked, which leaves open how the program spells the
  // folder.
  EXPECT_TRUE(swap.out.ends_with(name + "\n")) << swap.out;

  EXPECT_EQ(read_file(dir.path() / (name + ".old")), original);
  EXPECT_EQ(read_file(executable), read_file(POS_EXE_PATH));
  // The staging name holds the process id of the program that ran, which is not known here, so the
  // check goes by prefix.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".update_new_"))
        << entry.path().filename().string();
  }
  // The swapped file must behave like the terminal started from its usual place, in both exit code
  // and output.
  const auto started = test::run_program(executable.string(), {"mcp"});
  EXPECT_EQ(started.exit_code, 0);
  EXPECT_EQ(started.out, test::run_pos({"mcp"}).out);
}

TEST(ApplyBinarySwapTest, ChecksTheDigestBeforeTouchingTheRunningExecutable) {
  // This call takes no target, so it concerns the test program's own executable, and the mismatch
  // has to stop it before any file is touched. "00" can never match, since a SHA-256 digest has 64
  // hex digits.
  const auto result = apply_binary_swap("payload", "00");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Binary swap aborted: SHA-256 digest mismatch. Expected: 00, Got: " +
                                sha256_hex("payload"));
}

}  // namespace
}  // namespace pos
