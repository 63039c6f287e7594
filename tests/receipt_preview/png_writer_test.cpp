#include "receipt_preview/png_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "png_decode.hpp"

namespace pos {
namespace {

TEST(PngWriterTest, PicturesReadBackDotForDot) {
  // Widths that fill whole bytes and widths that leave spare bits at the end of a row.
  for (const int width : {1, 7, 8, 9, 384, 577}) {
    SCOPED_TRACE(width);
    Bitmap picture;
    picture.width = width;
    picture.grow_to(5);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < width; ++x) {
        if ((x * 7 + y * 3) % 5 == 0) picture.set(x, y);
      }
    }
    const std::string png = encode_png(picture);
    ASSERT_TRUE(png.starts_with(std::string("\x89PNG\r\n\x1A\n", 8)));
    // IHDR: the size, then 1 bit a dot, greyscale.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png.substr(24, 2), std::string("\x01\x00", 2));
    const auto decoded = test::decode_png(png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, 5);
    EXPECT_EQ(decoded->ink, picture.ink);
  }
}

TEST(PngWriterTest, APictureWithoutDotsHasNoPng) {
  Bitmap empty;
  empty.width = 576;
  EXPECT_EQ(encode_png(empty), "");
}

}  // namespace
}  // namespace pos
