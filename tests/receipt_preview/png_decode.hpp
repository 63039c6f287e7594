#pragma once

#include <optional>
#include <string_view>

#include "receipt_preview/bitmap.hpp"

// Reads back 1-bit greyscale PNG images, whatever their compression and row filters,
// so that pictures are compared dot for dot rather than byte for byte.

namespace pos::test {

/// The picture in `png` (black dots as ink), or nothing when it is not a valid
/// non-interlaced 1-bit greyscale PNG or a chunk's CRC is wrong.
std::optional<Bitmap> decode_png(std::string_view png);

}  // namespace pos::test
