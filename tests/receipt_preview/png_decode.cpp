/*
 * Decodes a palette PNG into a Picture whose tones are the palette indices, so that tests can
 * compare pictures dot by dot. decode_png first walks the chunks, checking their CRCs and
 * gathering header, palette, opacities and compressed data; it then inflates that data and undoes
 * the row filters. Input that fails one of its checks gives nullopt.
 */
#include "png_decode.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pos::test {
namespace {

// Reads the high byte first, as PNG stores its numbers; the caller makes sure that four bytes are
// there. Without the cast, a negative char would be sign-extended over the higher bytes.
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
  // Ties go to a, then to b. With a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and
  // 6, so b is taken.
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::optional<DecodedPng> decode_png(std::string_view png) {
  if (!png.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return std::nullopt;
  DecodedPng decoded;
  Picture& picture = decoded.picture;
  std::size_t bits = 0;
  std::string packed;
  std::string_view opacities;
  bool header_seen = false;
  // 12 bytes is the smallest chunk: length, type and CRC of 4 bytes each, with no data.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = read_u32(png, at);
    if (at + 12 + length > png.size()) return std::nullopt;
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, length);
    // The CRC covers the type and the data, hence length + 4, but not the length field.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    if (crc != read_u32(png, at + 8 + length)) return std::nullopt;
    if (type == "IHDR") {
      // After the bit depth come colour type 3 (palette) and 0 for compression, filter method and
      // interlacing.
      if (length != 13 || data.substr(9) != std::string_view("\x03\x00\x00\x00", 4)) {
        return std::nullopt;
      }
      picture.width = static_cast<int>(read_u32(data, 0));
      picture.height = static_cast<int>(read_u32(data, 4));
      bits = static_cast<unsigned char>(data[8]);
      header_seen = true;
    } else if (type == "PLTE") {
      if (length % 3 != 0) return std::nullopt;
      for (std::size_t i = 0; i < length; i += 3) {
        decoded.palette.push_back({static_cast<std::uint8_t>(data[i]),
                                   static_cast<std::uint8_t>(data[i + 1]),
                                   static_cast<std::uint8_t>(data[i + 2]), 255});
      }
    } else if (type == "tRNS") {
      opacities = data;
    } else if (type == "IDAT") {
      // One compressed stream may be split over several IDAT chunks at any byte, so the parts are
      // joined before inflating.
      packed += data;
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (!header_seen || picture.width <= 0 || picture.height <= 0 || decoded.palette.empty() ||
      opacities.size() > decoded.palette.size() ||
      (bits != 1 && bits != 2 && bits != 4 && bits != 8)) {
    return std::nullopt;
  }
  // Palette entries beyond the listed opacities stay at 255.
  for (std::size_t i = 0; i < opacities.size(); ++i) {
    decoded.palette[i][3] = static_cast<std::uint8_t>(opacities[i]);
  }
  const auto width = static_cast<std::size_t>(picture.width);
  // Rows are padded to whole bytes: 5 dots of 2 bits make (10 + 7) / 8 = 2. In the raw data a
  // filter byte precedes each row, hence stride + 1.
  const std::size_t stride = (width * bits + 7) / 8;
  std::vector<unsigned char> raw(static_cast<std::size_t>(picture.height) * (stride + 1));
  uLongf raw_size = static_cast<uLongf>(raw.size());
  // Too much data makes uncompress fail; too little shows in raw_size.
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  // Undo each row's filter (one byte a pixel step at 8 bits a dot or fewer), then read
  // the dots from the high bits of each byte down.
  std::vector<unsigned char> previous(stride, 0), row(stride);
  picture.dots.resize(static_cast<std::size_t>(picture.stride()) *
                      static_cast<std::size_t>(picture.height));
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
      // The sum wraps at 256, as the PNG filters require.
      row[i] = static_cast<unsigned char>(line[i] + predicted);
    }
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t bit = x * bits;
      // With 2 bits a dot, x = 1 starts at bit 2 of its byte: the shift is 8 - 2 - 2 = 4 and the
      // mask 3.
      const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      if (index >= decoded.palette.size() || index > static_cast<unsigned>(Tone::Ink)) {
        return std::nullopt;
      }
      picture.set(static_cast<int>(x), static_cast<int>(y), static_cast<Tone>(index));
    }
    previous = row;
  }
  return decoded;
}

}  // namespace pos::test
