#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "receipt_preview/paper_picture.hpp"

// Reads back palette PNG images, whatever their compression and row filters, so that
// pictures are compared dot for dot rather than byte for byte.

namespace pos::test {

/// A palette image read back: each dot's palette index as a tone, and the palette.
struct DecodedPng {
  Picture picture;
  std::vector<std::array<std::uint8_t, 4>> palette;  ///< red, green, blue, opacity
};

/// The picture in `png`, or nothing when it is not a valid non-interlaced palette PNG of
/// 1, 2, 4 or 8 bits a dot with at most four colours in use, or a chunk's CRC is wrong.
/// Colours that the tRNS chunk leaves out are opaque.
std::optional<DecodedPng> decode_png(std::string_view png);

}  // namespace pos::test
