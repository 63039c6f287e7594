#include "png_decode.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pos::test {
namespace {

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The Paeth predictor of the PNG specification.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::optional<Bitmap> decode_png(std::string_view png) {
  if (!png.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return std::nullopt;
  Bitmap picture;
  std::string packed;
  bool header_seen = false;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = read_u32(png, at);
    if (at + 12 + length > png.size()) return std::nullopt;
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, length);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    if (crc != read_u32(png, at + 8 + length)) return std::nullopt;
    if (type == "IHDR") {
      if (length != 13 || data.substr(8) != std::string_view("\x01\x00\x00\x00\x00", 5)) {
        return std::nullopt;
      }
      picture.width = static_cast<int>(read_u32(data, 0));
      picture.height = static_cast<int>(read_u32(data, 4));
      header_seen = true;
    } else if (type == "IDAT") {
      packed += data;
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (!header_seen || picture.width <= 0 || picture.height <= 0) return std::nullopt;
  const auto stride = static_cast<std::size_t>(picture.stride());
  std::vector<unsigned char> raw(static_cast<std::size_t>(picture.height) * (stride + 1));
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  // Undo each row's filter (one byte a pixel step at 1 bit a dot), then turn white bits
  // into clear ones.
  std::vector<unsigned char> previous(stride, 0), row(stride);
  picture.ink.resize(static_cast<std::size_t>(picture.height) * stride);
  for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
    const unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* line = &raw[y * (stride + 1) + 1];
    for (std::size_t i = 0; i < stride; ++i) {
      const int left = i > 0 ? row[i - 1] : 0;
      const int up = previous[i];
      const int up_left = i > 0 ? previous[i - 1] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = left;
          break;
        case 2:
          predicted = up;
          break;
        case 3:
          predicted = (left + up) / 2;
          break;
        case 4:
          predicted = paeth(left, up, up_left);
          break;
        default:
          return std::nullopt;
      }
      row[i] = static_cast<unsigned char>(line[i] + predicted);
    }
    for (std::size_t i = 0; i < stride; ++i) {
      picture.ink[y * stride + i] = static_cast<std::uint8_t>(~row[i]);
    }
    // The bits past the last dot are no ink, whatever the file holds there.
    const int spare = static_cast<int>(stride * 8) - picture.width;
    picture.ink[y * stride + stride - 1] &= static_cast<std::uint8_t>(0xFFu << spare);
    previous = row;
  }
  return picture;
}

}  // namespace pos::test
