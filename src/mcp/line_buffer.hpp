#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pos::mcp {

/// The longest message line the server reads: 1 MiB, not counting its line feed.
inline constexpr std::size_t k_max_line_bytes = std::size_t{1} << 20;

/// One piece of the input: a complete line (without its line feed), or the news that a
/// line was longer than the limit. A long line is never held whole: the buffer reports
/// it as soon as it passes the limit and drops the rest of it up to its line feed.
struct InputLine {
  enum class Kind { Line, TooLong };
  Kind kind = Kind::Line;
  std::string_view text;  ///< the line; empty for TooLong; valid until the next call
};

/// Splits a byte stream into lines at line feeds, holding at most `max_line_bytes`
/// bytes of one line plus one read. The reader fills `space()`, reports the bytes
/// read with `commit()`, then takes the lines with `next()` until it returns nothing;
/// at the end of the input `finish()` gives the last line if it had no line feed.
/// Not thread-safe: one reader.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line_bytes = k_max_line_bytes);

  /// Free room for the next read (never empty).
  std::span<char> space();
  /// Takes `count` bytes written at the start of `space()`.
  void commit(std::size_t count);
  /// The next complete line or long-line report, or nothing until more is read.
  std::optional<InputLine> next();
  /// At the end of the input, once `next()` has returned nothing: the bytes after the
  /// last line feed as a line, or nothing when there are none (or they belong to a long
  /// line already reported).
  std::optional<InputLine> finish();

 private:
  std::size_t m_max_line_bytes;
  std::string m_buffer;
  std::size_t m_begin = 0;  ///< start of the current line
  std::size_t m_scan = 0;   ///< where the search for its line feed goes on
  std::size_t m_end = 0;    ///< end of the bytes read
  bool m_skipping = false;  ///< inside a line already reported as too long
};

}  // namespace pos::mcp
