#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A picture of printed paper: one bit a dot, set where the printer put ink.

namespace pos {

/// A black-and-white picture `width` dots wide and `height` dots high. Invariant: `ink`
/// holds `height` rows of `stride()` bytes, each row's dots from the most significant bit
/// of its first byte on; the bits past `width` at the end of a row are clear.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> ink;

  int stride() const { return (width + 7) / 8; }

  /// Whether the dot at (`x`, `y`) carries ink; both must lie inside the picture.
  bool at(int x, int y) const { return (ink[byte_of(x, y)] >> (7 - x % 8)) & 1; }

  /// Inks the dot at (`x`, `y`); both must lie inside the picture.
  void set(int x, int y) { ink[byte_of(x, y)] |= static_cast<std::uint8_t>(0x80u >> (x % 8)); }

  /// Makes the picture `rows` dots high, new rows blank; it never shrinks.
  void grow_to(int rows) {
    if (rows <= height) return;
    const auto added = static_cast<std::size_t>(rows - height) * static_cast<std::size_t>(stride());
    ink.insert(ink.end(), added, std::uint8_t{0});
    height = rows;
  }

 private:
  std::size_t byte_of(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride()) +
           static_cast<std::size_t>(x / 8);
  }
};

}  // namespace pos
