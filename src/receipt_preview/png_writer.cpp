#include "receipt_preview/png_writer.hpp"

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace pos {
namespace {

void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// One chunk: length, type, data, and the CRC-32 of type and data.
void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t crc_from = out.size();
  out += type;
  out += data;
  const auto* covered = reinterpret_cast<const Bytef*>(out.data() + crc_from);
  append_u32(
      out, static_cast<std::uint32_t>(crc32(0, covered, static_cast<uInt>(out.size() - crc_from))));
}

}  // namespace

std::string encode_png(const Bitmap& picture) {
  if (picture.width <= 0 || picture.height <= 0) return {};
  // The scanlines: a filter byte and the row, where a set bit is white. Each row goes as
  // its difference from the row above (filter 2, "up"): a receipt is mostly blank rows
  // and rows that repeat, which become runs of zeros that deflate takes in few symbols.
  const auto stride = static_cast<std::size_t>(picture.stride());
  const auto height = static_cast<std::size_t>(picture.height);
  const int spare_bits = static_cast<int>(stride * 8) - picture.width;
  // The bits past the last dot are white too.
  const auto spare_mask = static_cast<std::uint8_t>(~(0xFFu << spare_bits));
  std::string raw(height * (stride + 1), '\0');
  std::vector<std::uint8_t> above(stride, 0), row(stride);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* ink = picture.ink.data() + y * stride;
    for (std::size_t i = 0; i < stride; ++i) row[i] = static_cast<std::uint8_t>(~ink[i]);
    row[stride - 1] |= spare_mask;
    char* out = raw.data() + y * (stride + 1);
    out[0] = 2;
    for (std::size_t i = 0; i < stride; ++i) {
      out[i + 1] = static_cast<char>(static_cast<std::uint8_t>(row[i] - above[i]));
    }
    above.swap(row);
  }
  // After the "up" filter a receipt is long runs of equal bytes, which run-length
  // matching (Z_RLE) takes as well as a full search, several times faster. A window of
  // 4 KiB (12 bits) and a small hash keep deflate's state at some 30 KB: the default
  // 256 KB is mapped and faulted in afresh on every call, which costs more than
  // compressing a receipt.
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 12, 5, Z_RLE) != Z_OK) {
    return {};  // only when memory runs out
  }
  std::string packed(deflateBound(&stream, static_cast<uLong>(raw.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  // With room for deflateBound's size, one call finishes the stream.
  const int status = deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return {};

  std::string header;
  append_u32(header, static_cast<std::uint32_t>(picture.width));
  append_u32(header, static_cast<std::uint32_t>(picture.height));
  header += std::string_view("\x01\x00\x00\x00\x00", 5);  // 1 bit, greyscale, no interlace

  std::string png("\x89PNG\r\n\x1A\n", 8);
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", {});
  return png;
}

}  // namespace pos
