#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "receipt_preview/bitmap.hpp"

// The printed paper as a person sees it: the printer's dots on a strip of paper with a
// blank margin, a visible edge and a torn end, on a background that a viewer leaves out,
// so that the receipt reads as paper on a light page and on a dark one alike.

namespace pos {

/// What one dot of a picture of the paper shows.
enum class Tone : std::uint8_t {
  Background,  ///< beside the paper: left out (transparent)
  Edge,        ///< the paper's outline and its shadow
  Paper,       ///< blank paper
  Ink,         ///< a printed dot
};

/// A picture `width` x `height` dots in four tones, two bits a dot. Invariant: `dots`
/// holds `height` rows of `stride()` bytes, each row's dots from the two most significant
/// bits of its first byte on, each the number of its tone; the bits past `width` at the
/// end of a row are clear (`Background`).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> dots;

  int stride() const { return (width + 3) / 4; }

  /// The tone of the dot at (`x`, `y`); both must lie inside the picture.
  Tone at(int x, int y) const {
    return static_cast<Tone>((static_cast<unsigned>(dots[byte_of(x, y)]) >> shift_of(x)) & 3u);
  }

  /// Gives the dot at (`x`, `y`) the tone `tone`; both must lie inside the picture.
  void set(int x, int y, Tone tone) {
    std::uint8_t& byte = dots[byte_of(x, y)];
    byte = static_cast<std::uint8_t>((byte & ~(3u << shift_of(x))) |
                                     (static_cast<unsigned>(tone) << shift_of(x)));
  }

 private:
  std::size_t byte_of(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(stride()) +
           static_cast<std::size_t>(x / 4);
  }
  static unsigned shift_of(int x) { return 6u - 2u * static_cast<unsigned>(x % 4); }
};

/// Blank paper beside the printed dots and above the first line, in dots (3 mm).
inline constexpr int k_paper_margin = 24;

/// Room around the paper for its outline and its shadow, in dots.
inline constexpr int k_picture_border = 8;

/// The paper that `printed` (the dots a printer put on it, from its top to its cut) shows:
/// `printed` moved `k_picture_border` + `k_paper_margin` dots right and down, unchanged,
/// on paper `k_paper_margin` dots wider on either side, which ends below the last row of
/// `printed` in the teeth of a torn edge; around the paper its outline, with a shadow
/// to the right and below, and the background.
Picture paper_picture(const Bitmap& printed);

}  // namespace pos
