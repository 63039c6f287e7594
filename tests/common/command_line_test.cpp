#include "common/command_line.hpp"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(CommandLineTest, UsageErrorBlock) {
  const CommandLineExit plain = usage_error("unexpected argument 'x' found", "");
  EXPECT_EQ(plain.text,
            "error: unexpected argument 'x' found\n\nFor more information, try '--help'.\n");
  EXPECT_TRUE(plain.to_stderr);
  EXPECT_EQ(plain.exit_code, 2);
  EXPECT_EQ(usage_error("bad", "prog [OPTIONS]", "use -- x").text,
            "error: bad\n\n  tip: use -- x\n\nUsage: prog [OPTIONS]\n\nFor more information, try "
            "'--help'.\n");
  const CommandLineExit help = help_exit("Usage: prog\n");
  EXPECT_FALSE(help.to_stderr);
  EXPECT_EQ(help.exit_code, 0);
}

TEST(CommandLineTest, ProgramFileName) {
  const struct {
    const char* argv0;
    const char* name;
  } cases[] = {
      {"", "fallback"},
      {"zenthoria-pos", "zenthoria-pos"},
      {"/opt/pos/zenthoria-pos-update", "zenthoria-pos-update"},
#ifdef _WIN32
      {"C:\\Programs\\Zenthoria POS\\zenthoria-pos.exe", "zenthoria-pos.exe"},
#else
      {"build\\zenthoria-pos", "build\\zenthoria-pos"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    EXPECT_EQ(program_file_name(c.argv0, "fallback"), c.name);
  }
}

TEST(CommandLineTest, HelpEntriesLineUp) {
  std::string out;
  append_help_entry(out, "-h, --help", "Print help", 12);
  append_help_entry(out, "--target <PATH>", "", 12);
  EXPECT_EQ(out, "  -h, --help  Print help\n  --target <PATH>\n");
}

}  // namespace
}  // namespace pos
