#include "mcp/json_text.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace pos::mcp {
namespace {

/// A reader over valid JSON text: it only has to find where each value ends.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : m_text(text) {}

  void skip_white_space() {
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                    m_text[m_at] == '\r' || m_text[m_at] == '\n')) {
      ++m_at;
    }
  }

  /// Takes `c` when it is next (after white space).
  bool take(char c) {
    skip_white_space();
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }

  /// The text of the next value (after white space), which the scanner passes.
  std::string_view value() {
    skip_white_space();
    const std::size_t start = m_at;
    if (m_at >= m_text.size()) return {};
    const char first = m_text[m_at];
    if (first == '"') {
      skip_string();
    } else if (first == '{' || first == '[') {
      skip_nested();
    } else {
      // A number or a literal ends at the first byte that cannot belong to it.
      while (m_at < m_text.size() && m_text[m_at] != ',' && m_text[m_at] != '}' &&
             m_text[m_at] != ']' && m_text[m_at] != ' ' && m_text[m_at] != '\t' &&
             m_text[m_at] != '\r' && m_text[m_at] != '\n') {
        ++m_at;
      }
    }
    return m_text.substr(start, m_at - start);
  }

 private:
  /// Passes a string from its opening quotation mark; an escaped character never ends it.
  void skip_string() {
    ++m_at;
    while (m_at < m_text.size() && m_text[m_at] != '"') m_at += m_text[m_at] == '\\' ? 2u : 1u;
    if (m_at < m_text.size()) ++m_at;
  }

  /// Passes an object or array by counting brackets outside strings.
  void skip_nested() {
    std::size_t depth = 0;
    while (m_at < m_text.size()) {
      const char c = m_text[m_at];
      if (c == '"') {
        skip_string();
        continue;
      }
      ++m_at;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return;
      }
    }
  }

  std::string_view m_text;
  std::size_t m_at = 0;
};

/// Whether the key written as `quoted` (with its quotation marks) stands for `key`.
bool key_is(std::string_view quoted, std::string_view key) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == key;
  const auto decoded = nlohmann::json::parse(quoted, nullptr, false);
  return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  Scanner scanner(text);
  if (!scanner.take('{')) return std::nullopt;
  std::optional<std::string_view> found;
  if (scanner.take('}')) return found;
  do {
    const std::string_view name = scanner.value();
    if (name.size() < 2 || !scanner.take(':')) return std::nullopt;
    const std::string_view value = scanner.value();
    if (key_is(name, key)) found = value;
  } while (scanner.take(','));
  return found;
}

std::vector<std::string_view> element_texts(std::string_view text) {
  Scanner scanner(text);
  std::vector<std::string_view> elements;
  if (!scanner.take('[') || scanner.take(']')) return elements;
  do {
    elements.push_back(scanner.value());
  } while (scanner.take(','));
  return elements;
}

}  // namespace pos::mcp
