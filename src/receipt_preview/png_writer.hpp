#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "receipt_preview/paper_picture.hpp"

// Pictures as PNG files: the smallest form that every image viewer shows.

namespace pos {

/// The colour of each tone, in the order of `Tone`, as red, green, blue and opacity:
/// the background fully transparent, the edge a translucent grey (a shadow on a light
/// page, all but gone on a dark one), the paper white and the ink black.
inline constexpr std::array<std::array<std::uint8_t, 4>, 4> k_tone_colours{{
    {255, 255, 255, 0},
    {64, 64, 64, 128},
    {255, 255, 255, 255},
    {0, 0, 0, 255},
}};

/// `picture` as a PNG image: 2 bits a dot, indices into a palette of the colours of
/// `k_tone_colours`, compressed with zlib. A picture with no dots (zero width or height)
/// has no PNG form and gives an empty text.
std::string encode_png(const Picture& picture);

}  // namespace pos
