#include "receipt_preview/png_writer.hpp"

// deflate reads its input through a pointer to const.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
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

std::string encode_png(const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return {};
  // After the "up" filter below a receipt is long runs of equal bytes, which run-length
  // matching (Z_RLE) takes as well as a full search, several times faster. A window of
  // 4 KiB (12 bits) and a small hash keep deflate's state at some 30 KB: the default
  // 256 KB is mapped and faulted in afresh on every call, which costs more than
  // compressing a receipt. For the same reason the rows go to deflate in batches of some
  // 4 KB (a call for each row would cost more) and the output grows as it comes, instead
  // of buffers of the picture's size.
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 12, 5, Z_RLE) != Z_OK) {
    return {};  // only when memory runs out
  }
  std::string packed;
  // Gives deflate `size` bytes at `data` (none to finish the stream), and room for what it
  // writes. False when deflate fails, which it does only for a fault of this code.
  const auto compress = [&](const std::uint8_t* data, std::size_t size, int flush) {
    stream.next_in = data;
    stream.avail_in = static_cast<uInt>(size);
    for (;;) {
      if (packed.size() - stream.total_out < 1024) packed.resize(packed.size() + 8192);
      stream.next_out = reinterpret_cast<Bytef*>(packed.data() + stream.total_out);
      stream.avail_out = static_cast<uInt>(packed.size() - stream.total_out);
      const int status = deflate(&stream, flush);
      if (status == Z_STREAM_END) return true;
      if (status != Z_OK && status != Z_BUF_ERROR) return false;
      if (stream.avail_in == 0 && flush == Z_NO_FLUSH) return true;
    }
  };

  // The scanlines: a filter byte and the row, which is the picture's row as it is: four
  // dots a byte from the high bits down, each dot the index of its tone in the palette.
  // Each row goes as its difference from the row above (filter 2, "up"): a receipt is
  // mostly blank rows and rows that repeat, which become runs of zeros that deflate takes
  // in few symbols.
  const auto stride = static_cast<std::size_t>(picture.stride());
  const std::size_t batch_rows = std::max<std::size_t>(1, 4096 / (stride + 1));
  std::vector<std::uint8_t> lines(batch_rows * (stride + 1));
  const std::uint8_t* above = nullptr;
  bool compressed = true;
  std::size_t batched = 0;
  for (std::size_t y = 0; compressed && y < static_cast<std::size_t>(picture.height); ++y) {
    const std::uint8_t* row = picture.dots.data() + y * stride;
    std::uint8_t* line = lines.data() + batched * (stride + 1);
    line[0] = 2;
    for (std::size_t i = 0; i < stride; ++i) {
      line[i + 1] = static_cast<std::uint8_t>(row[i] - (above != nullptr ? above[i] : 0));
    }
    above = row;
    if (++batched == batch_rows) {
      compressed = compress(lines.data(), lines.size(), Z_NO_FLUSH);
      batched = 0;
    }
  }
  compressed = compressed && compress(lines.data(), batched * (stride + 1), Z_NO_FLUSH);
  compressed = compressed && compress(nullptr, 0, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (!compressed) return {};

  std::string header;
  append_u32(header, static_cast<std::uint32_t>(picture.width));
  append_u32(header, static_cast<std::uint32_t>(picture.height));
  header += std::string_view("\x02\x03\x00\x00\x00", 5);  // 2 bits, palette, no interlace
  // The palette's colours, then their opacities (the tRNS chunk).
  std::string colours, opacities;
  for (const auto& colour : k_tone_colours) {
    colours.append(colour.begin(), colour.begin() + 3);
    opacities += static_cast<char>(colour[3]);
  }

  std::string png("\x89PNG\r\n\x1A\n", 8);
  append_chunk(png, "IHDR", header);
  append_chunk(png, "PLTE", colours);
  append_chunk(png, "tRNS", opacities);
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", {});
  return png;
}

}  // namespace pos
