#include "updater/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_util.hpp"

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

TEST(VersionTest, NumberBeyond64BitsComparesWithNothing) {
  struct Case {
    const char* version;
    bool comparable;
  };
  const Case cases[] = {
      {"18446744073709551615.0.0", true},
      {"0.0018446744073709551615", true},   // leading zeros do not count
      {"0.1.99999999999999999999x", true},  // not a number: dropped, as "x" is
      {"18446744073709551616.0.0", false},
      {"0.1.+18446744073709551616", false},
      {" v0.99999999999999999999 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(is_comparable_version(c.version), c.comparable);
    if (!c.comparable) {
      // Neither newer nor older than anything: read without the part, or cut to 64 bits,
      // it would take an older build for a newer one.
      for (const char* other : {"0.0.1", "0.1.0", "18446744073709551615.0.0", "99"}) {
        EXPECT_FALSE(is_newer_version(c.version, other)) << other;
        EXPECT_FALSE(is_newer_version(other, c.version)) << other;
      }
    }
  }
}

TEST(EmbeddedVersionTest, FindsTheFirstWellFormedRecord) {
  const std::string marker(k_version_record_marker);
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"MZ\0" + marker + "0.2.0\0tail"s, "0.2.0"},
      {marker + "v1.2.3-rc1+build\0"s, "v1.2.3-rc1+build"},
      {marker + "0.2.0"s, std::nullopt},                      // no closing NUL
      {marker + "\0"s, std::nullopt},                         // no version
      {marker + "0.2 0\0"s, std::nullopt},                    // a blank is no version character
      {marker + std::string(65, '9') + "\0"s, std::nullopt},  // too long
      {marker + std::string(64, '9') + "\0"s, std::string(64, '9')},
      // The marker alone (as a program that looks for records holds it) is passed over.
      {marker + "\0"s + marker + "0.3.0\0"s, "0.3.0"},
      {marker.substr(1) + "0.2.0\0"s, std::nullopt},
      {marker + marker + "0.4.0\0"s, "0.4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(find_embedded_version(c.bytes), c.version);
  }
}

TEST(EmbeddedVersionTest, EveryBuildCarriesItsOwnVersion) {
  EXPECT_EQ(embedded_version(), k_current_version);
  EXPECT_EQ(find_embedded_version(test::read_file(POS_EXE_PATH)), std::string(k_current_version));
}

TEST(EmbeddedVersionTest, EveryBuildsRecordHasRoomForTheLongestVersion) {
  // Any version, however long its numbers have grown, can be written into a copy of a
  // build without moving a byte: "9.9.9" is followed by "9.9.10".
  const std::string build = test::read_file(POS_EXE_PATH);
  for (const std::string& version : {test::next_version(std::string(k_current_version)),
                                     std::string(k_max_embedded_version, '7'), std::string("1")}) {
    SCOPED_TRACE(version);
    const std::string rewritten = test::with_embedded_version(build, version);
    EXPECT_EQ(rewritten.size(), build.size());
    EXPECT_EQ(find_embedded_version(rewritten), version);
  }
}

}  // namespace
}  // namespace pos
