#include "receipt_preview/png_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "png_decode.hpp"

namespace pos {
namespace {

using Colour = std::array<std::uint8_t, 4>;

TEST(PngWriterTest, PicturesReadBackDotForDot) {
  // Widths that fill whole bytes (four dots a byte) and widths that leave spare bits at
  // the end of a row.
  for (const int width : {1, 3, 4, 5, 448, 641}) {
    SCOPED_TRACE(width);
    Picture picture;
    picture.width = width;
    picture.height = 5;
    picture.dots.resize(static_cast<std::size_t>(picture.stride() * picture.height));
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < width; ++x) picture.set(x, y, static_cast<Tone>((x * 7 + y * 3) % 4));
    }
    const std::string png = encode_png(picture);
    ASSERT_TRUE(png.starts_with(std::string("\x89PNG\r\n\x1A\n", 8)));
    // IHDR: the size, then 2 bits a dot, a palette.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png.substr(24, 2), std::string("\x02\x03", 2));
    const auto decoded = test::decode_png(png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->picture.width, width);
    EXPECT_EQ(decoded->picture.height, 5);
    EXPECT_EQ(decoded->picture.dots, picture.dots);
  }
}

TEST(PngWriterTest, TheTonesColours) {
  Picture picture;
  picture.width = 4;
  picture.height = 1;
  picture.dots = {0b00'01'10'11};  // Background, Edge, Paper, Ink
  const auto decoded = test::decode_png(encode_png(picture));
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->palette.size(), 4u);
  // Nothing shows beside the paper; the paper is white and the ink black, both opaque.
  EXPECT_EQ(decoded->palette[0][3], 0);
  EXPECT_EQ(decoded->palette[2], (Colour{255, 255, 255, 255}));
  EXPECT_EQ(decoded->palette[3], (Colour{0, 0, 0, 255}));
  // The edge is a translucent grey, darker than the paper on white.
  const Colour& edge = decoded->palette[1];
  EXPECT_EQ(edge[0], edge[1]);
  EXPECT_EQ(edge[1], edge[2]);
  EXPECT_GT(edge[3], 0);
  EXPECT_LT(edge[3], 255);
  EXPECT_LT(edge[0], 255);
}

TEST(PngWriterTest, APictureWithoutDotsHasNoPng) {
  Picture empty;
  empty.width = 640;
  EXPECT_EQ(encode_png(empty), "");
}

}  // namespace
}  // namespace pos
