#pragma once

#include <string>

#include "receipt_preview/bitmap.hpp"

// Pictures as PNG files: the smallest form that every image viewer shows.

namespace pos {

/// `picture` as a PNG image: 1-bit greyscale, ink black on white, compressed with zlib.
/// A picture with no dots (zero width or height) has no PNG form and gives an empty text.
std::string encode_png(const Bitmap& picture);

}  // namespace pos
