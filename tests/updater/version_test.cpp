#include "updater/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pos {
namespace {

TEST(VersionTest, ComparesNumberedParts) {
  struct Case {
    const char* available;
    bool newer;
  };
  const Case cases[] = {
      {"0.1.0", false},
      {"0.1", false},
      {"0.1.0.0", false},
      {"0.1.1-rc1", false},
      {"0.1.x", false},
      {"0.0.9", false},
      {"", false},
      {"v", false},
      {"v0.2.0", true},
      {"0.2", true},
      {" 0.2.0 ", true},
      {"0.1.0.1", true},
      {"V0.2.0", true},
      {"vv0.2.0", true},
      {"+0.+2", true},
      {"\xC2\xA0"
       "0.2.0\t",
       true},
      {"0.1.18446744073709551616", false},
      {"0.1.18446744073709551615", true},
      {"1..0", true},
      {"0.-2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    EXPECT_EQ(is_newer_version("0.1.0", c.available), c.newer);
  }
  EXPECT_FALSE(is_newer_version("0.2.0", "0.1.9"));
  EXPECT_TRUE(is_newer_version("v0.1.9", "0.1.10"));
}

}  // namespace
}  // namespace pos
