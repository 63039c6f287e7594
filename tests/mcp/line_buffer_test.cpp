#include "mcp/line_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pos::mcp {
namespace {

/// Feeds `chunks` one read each and lists what the buffer gives: each line as itself,
/// a long line as "<too long>".
std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t max) {
  LineBuffer buffer(max);
  std::vector<std::string> out;
  const auto take = [&](const InputLine& line) {
    out.push_back(line.kind == InputLine::Kind::TooLong ? "<too long>" : std::string(line.text));
  };
  for (const std::string& chunk : chunks) {
    std::size_t done = 0;
    // A read fills at most the room offered, as a real one does.
    while (done < chunk.size()) {
      const auto room = buffer.space();
      EXPECT_FALSE(room.empty());
      const std::size_t count = std::min(room.size(), chunk.size() - done);
      std::memcpy(room.data(), chunk.data() + done, count);
      buffer.commit(count);
      done += count;
      while (auto line = buffer.next()) take(*line);
    }
  }
  if (auto line = buffer.finish()) take(*line);
  EXPECT_FALSE(buffer.next().has_value());
  return out;
}

TEST(LineBufferTest, SplitsAtLineFeedsAcrossReads) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::size_t max;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", {}, 8, {}},
      {"one line", {"abc\n"}, 8, {"abc"}},
      {"two in one read", {"a\nbc\n"}, 8, {"a", "bc"}},
      {"split over reads", {"ab", "c\nd", "e\n"}, 8, {"abc", "de"}},
      {"empty lines kept", {"\n\na\n"}, 8, {"", "", "a"}},
      {"carriage return kept", {"a\r\n"}, 8, {"a\r"}},
      {"last line without feed", {"a\nbc"}, 8, {"a", "bc"}},
      {"exactly the limit", {"12345678\n"}, 8, {"12345678"}},
      {"one over the limit in one read", {"123456789\nok\n"}, 8, {"<too long>", "ok"}},
      {"over the limit across reads",
       {"12345", "6789", "abc", "def\nok\n"},
       8,
       {"<too long>", "ok"}},
      {"long last line without feed", {"ok\n123456789"}, 8, {"ok", "<too long>"}},
      {"feed right after the limit", {"123456789", "\nok"}, 8, {"<too long>", "ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.chunks, c.max), c.lines);
  }
}

TEST(LineBufferTest, LongLineIsNotHeldWhole) {
  // 50 MiB in one line against the real limit: reported once, then dropped as it comes.
  LineBuffer buffer;
  std::size_t reports = 0;
  std::size_t largest_room = 0;
  for (std::size_t fed = 0; fed < 50 * k_max_line_bytes;) {
    auto room = buffer.space();
    largest_room = std::max(largest_room, room.size());
    std::fill(room.begin(), room.end(), 'x');
    buffer.commit(room.size());
    fed += room.size();
    while (auto line = buffer.next()) {
      EXPECT_EQ(line->kind, InputLine::Kind::TooLong);
      ++reports;
    }
  }
  EXPECT_EQ(reports, 1u);
  EXPECT_LE(largest_room, k_max_line_bytes + 128 * 1024);
  auto room = buffer.space();
  std::memcpy(room.data(), "\n{}\n", 4);
  buffer.commit(4);
  const auto line = buffer.next();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->kind, InputLine::Kind::Line);
  EXPECT_EQ(line->text, "{}");
}

}  // namespace
}  // namespace pos::mcp
