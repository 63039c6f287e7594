/*
 * Pins down how parse_update_notice turns the JSON text of an update notice into either a filled
 * record or an error message. One test covers the members and their defaults, one the range and
 * spelling of the rollout percentage, and one the notices that must be refused. The refusals
 * compare the whole message, so rewording an error in the parser breaks these tests.
 */
#include "updater/update_notice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pos {
namespace {

TEST(UpdateNoticeTest, ParsesTheNoticeRecord) {
  // The nested "channel" object has no expectation below; it must merely not make the parse fail.
  auto full = parse_update_notice(
      R"({"version_available":"0.2.0","download_url":"https://u.example/pos.exe",)"
      R"("sha256":"AB12","mandatory":true,"signature_hex":"00ff","channel":{"name":"stable"}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->version_available, "0.2.0");
  EXPECT_EQ(full->download_url, "https://u.example/pos.exe");
  EXPECT_EQ(full->sha256, "AB12");
  EXPECT_TRUE(full->mandatory);
  EXPECT_EQ(full->signature_hex, "00ff");

  // An absent signature and an explicit null must both read as no signature.
  for (
      const char* minimal :
      {R"({"version_available":"0.2.0","download_url":"u","sha256":" s "})",
       R"({"version_available":"0.2.0","download_url":"u","sha256":" s ","signature_hex":null})"}) {
    SCOPED_TRACE(minimal);
    auto notice = parse_update_notice(minimal);
    ASSERT_TRUE(notice) << notice.error();
    EXPECT_FALSE(notice->mandatory);
    EXPECT_EQ(notice->signature_hex, std::nullopt);
    // The blanks around the digest survive: the parser hands the text on untrimmed.
    EXPECT_EQ(notice->sha256, " s ");
    EXPECT_EQ(notice->rollout_percent, 100u);  // every notice made before staging existed
  }
}

TEST(UpdateNoticeTest, ReadsTheRolloutPercentage) {
  // Left open after the comma, so that each case adds one member and the loop closes the object.
  const std::string head = R"({"version_available":"0.2.0","download_url":"u","sha256":"s",)";
  struct Case {
    const char* member;
    // 1000 lies outside 0 to 100, so it cannot be mistaken for an accepted percentage.
    unsigned percent;  // 1000: refused
  };
  // The spelling counts, not just the value: 50.0 and 5e1 equal 50 yet are refused, while -0 reads
  // as 0. The two large numbers catch silent truncation: 4294967346 is 2^32 + 50 and would pass as
  // 50 if cut to 32 bits, and 18446744073709551616 is 2^64, which would wrap to 0.
  const Case cases[] = {
      {R"("rollout_percent":0)", 0},
      {R"("rollout_percent":1)", 1},
      {R"("rollout_percent":50)", 50},
      {R"("rollout_percent":100)", 100},
      {R"("rollout_percent":-0)", 0},
      {R"("rollout_percent":101)", 1000},
      {R"("rollout_percent":-1)", 1000},
      {R"("rollout_percent":50.0)", 1000},
      {R"("rollout_percent":5e1)", 1000},
      {R"("rollout_percent":"50")", 1000},
      {R"("rollout_percent":null)", 1000},
      {R"("rollout_percent":true)", 1000},
      {R"("rollout_percent":[50])", 1000},
      {R"("rollout_percent":18446744073709551616)", 1000},
      {R"("rollout_percent":4294967346)", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const auto notice = parse_update_notice(head + c.member + "}");
    if (c.percent == 1000) {
      ASSERT_FALSE(notice);
      EXPECT_EQ(notice.error(),
                "Update notice member \"rollout_percent\" is not an integer from 0 to 100");
    } else {
      ASSERT_TRUE(notice) << notice.error();
      EXPECT_EQ(notice->rollout_percent, c.percent);
    }
  }
}

TEST(UpdateNoticeTest, RejectsMalformedNotices) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Repeated members are refused at any depth tried here, even inside "x", which the record does
  // not need. An array is valid JSON and so gets a different message from cut-off or empty text.
  const Case cases[] = {
      {R"({"download_url":"u","sha256":"s"})", "Update notice lacks \"version_available\""},
      {R"({"version_available":"1","sha256":"s"})", "Update notice lacks \"download_url\""},
      {R"({"version_available":"1","download_url":"u"})", "Update notice lacks \"sha256\""},
      {R"({"version_available":2,"download_url":"u","sha256":"s"})",
       "Update notice member \"version_available\" is not a string"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","mandatory":"true"})",
       "Update notice member \"mandatory\" is not a boolean"},
      {R"({"version_available":"1","download_url":"u","sha256":"s","signature_hex":12})",
       "Update notice member \"signature_hex\" is neither a string nor null"},
      {R"({"version_available":"1","version_available":"2","download_url":"u","sha256":"s"})",
       "Update notice repeats member \"version_available\""},
      {R"({"version_available":"1","download_url":"u","sha256":"s","x":{"a":1,"a":2}})",
       "Update notice repeats member \"a\""},
      {R"(["version_available"])", "Update notice is not a JSON object"},
      {R"({"version_available":"1",)", "Update notice is not valid JSON"},
      {"", "Update notice is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto notice = parse_update_notice(c.json);
    // A notice wrongly accepted ends the whole test here, before error() is read from a result
    // that holds none.
    ASSERT_FALSE(notice);
    EXPECT_EQ(notice.error(), c.error);
  }
}

}  // namespace
}  // namespace pos
