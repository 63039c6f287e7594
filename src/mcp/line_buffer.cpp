#include "mcp/line_buffer.hpp"

#include <cassert>
#include <cstring>

namespace pos::mcp {
namespace {

/// How much room each read gets: large enough that a typical message arrives in one.
constexpr std::size_t k_read_size = std::size_t{64} * 1024;

}  // namespace

LineBuffer::LineBuffer(std::size_t max_line_bytes) : m_max_line_bytes(max_line_bytes) {}

std::span<char> LineBuffer::space() {
  if (m_begin == m_end) {
    m_begin = m_scan = m_end = 0;
  } else if (m_begin > 0 && m_buffer.size() - m_end < k_read_size) {
    // Move the partial line to the front instead of growing past one line and one read.
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_scan -= m_begin;
    m_end -= m_begin;
    m_begin = 0;
  }
  if (m_buffer.size() - m_end < k_read_size) m_buffer.resize(m_end + k_read_size);
  return {m_buffer.data() + m_end, m_buffer.size() - m_end};
}

void LineBuffer::commit(std::size_t count) {
  assert(count <= m_buffer.size() - m_end);
  m_end += count;
}

std::optional<InputLine> LineBuffer::next() {
  while (true) {
    const char* const data = m_buffer.data();
    const void* found = m_scan < m_end ? std::memchr(data + m_scan, '\n', m_end - m_scan) : nullptr;
    if (found == nullptr) {
      m_scan = m_end;
      if (m_skipping) {
        m_begin = m_scan = m_end = 0;  // the long line's bytes are dropped as they come
        return std::nullopt;
      }
      if (m_end - m_begin > m_max_line_bytes) {
        m_skipping = true;
        m_begin = m_scan = m_end = 0;
        return InputLine{InputLine::Kind::TooLong, {}};
      }
      return std::nullopt;
    }
    const auto feed = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    const std::size_t begin = m_begin;
    m_begin = m_scan = feed + 1;
    if (m_skipping) {
      m_skipping = false;  // the long line ends here; it was reported when it passed the limit
      continue;
    }
    if (feed - begin > m_max_line_bytes) return InputLine{InputLine::Kind::TooLong, {}};
    return InputLine{InputLine::Kind::Line, std::string_view(data + begin, feed - begin)};
  }
}

std::optional<InputLine> LineBuffer::finish() {
  if (m_skipping || m_begin == m_end) return std::nullopt;
  const std::string_view rest(m_buffer.data() + m_begin, m_end - m_begin);
  m_begin = m_scan = m_end;
  return InputLine{InputLine::Kind::Line, rest};
}

}  // namespace pos::mcp
