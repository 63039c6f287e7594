#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pos {

/// Hash of text keys that also accepts std::string_view, so look-ups by a view do
/// not build a temporary string. Keys compare as exact byte strings.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

/// A hash map from exact text keys to `V`.
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

}  // namespace pos
