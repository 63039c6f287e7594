#include "mcp/base64.hpp"

#include <gtest/gtest.h>

namespace pos::mcp {
namespace {

TEST(Base64Test, KnownAnswers) {
  // The test vectors of RFC 4648, section 10, and bytes that are not text.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x1b\x40\x00\xff\xfe", 5), "G0AA//4="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_base64(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace pos::mcp
