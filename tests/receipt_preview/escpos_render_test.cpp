/*
 * Compares rendered receipts with pictures the tests draw or have stored. Small command streams
 * are checked against bitmaps that paper_with draws from the font table, and refused streams
 * against their exact error text. A full receipt goes through compile_receipt, render_escpos and
 * paper_picture and is compared with a stored PNG. Both kinds of picture are compared by
 * difference, which names the first wrong dot instead of printing a whole image.
 */
#include "receipt_preview/escpos_render.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/checkout.hpp"
#include "png_decode.hpp"
#include "receipt_preview/paper_picture.hpp"
#include "receipt_preview/png_writer.hpp"
#include "receipt_preview/receipt_font.hpp"
#include "test_util.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;

// A character the expected picture holds: its byte, top left corner, scale and emphasis
// (an emphasised character has every dot doubled to its right, at its own scale).
struct Expected {
  unsigned char byte;
  int x;
  int y;
  int scale_x = 1;
  int scale_y = 1;
  bool emphasised = false;
};

// The picture of `characters` on blank paper, drawn dot by dot from the font table.
Bitmap paper_with(int width, int height, const std::vector<Expected>& characters) {
  Bitmap paper;
  paper.width = width;
  paper.grow_to(height);
  for (const Expected& c : characters) {
    const Glyph& glyph = k_receipt_font[c.byte];
    for (int row = 0; row < k_glyph_height; ++row) {
      for (int column = 0; column < k_glyph_width; ++column) {
        // Bit 11 of a glyph row is column 0, so column 3 is read with a shift of 8.
        if (((glyph[static_cast<std::size_t>(row)] >> (11 - column)) & 1) == 0) continue;
        for (int dy = 0; dy < c.scale_y; ++dy) {
          // Emphasis widens the dot, not the step between columns: at scale_x 2 a dot covers 4
          // columns of paper while the next glyph column still starts 2 further on. Column 11 then
          // covers x + 22 to x + 25, two dots past the character's own 24.
          for (int dx = 0; dx < c.scale_x * (c.emphasised ? 2 : 1); ++dx) {
            paper.set(c.x + column * c.scale_x + dx, c.y + row * c.scale_y + dy);
          }
        }
      }
    }
  }
  return paper;
}

// How a dot of a printed picture, or of the paper picture, reads in a failure.
std::string dot_text(const Bitmap& picture, int x, int y) {
  return picture.at(x, y) ? "inked" : "blank";
}
std::string dot_text(const Picture& picture, int x, int y) {
  return "tone " + std::to_string(static_cast<int>(picture.at(x, y)));
}

// Empty when the pictures are the same; otherwise where they first differ.
template <class Image>
std::string difference(const Image& actual, const Image& expected) {
  // Sizes come first, because the loops below read both pictures at the same positions.
  if (actual.width != expected.width || actual.height != expected.height) {
    return "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
           ", expected " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
  }
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      if (actual.at(x, y) != expected.at(x, y)) {
        return "dot (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               dot_text(actual, x, y) + ", expected " + dot_text(expected, x, y);
      }
    }
  }
  return "";
}

// A plain line takes 30 dots, a double-height one 48. A feed given in dots does not cut into the
// characters: 10 dots after A still give 24. The cut with a feed adds 16 dots (hex 10) to the
// line's 30, which makes 46. Characters of mixed height share a baseline, so a 24-dot B beside a
// 48-dot A starts at y 24.
TEST(EscposRenderTest, EachCommandPrintsAsAPrinterWould) {
  constexpr int k_wide = 576;
  // A character is 12 dots wide, so a centred one starts at (576 - 12) / 2 = 282.
  const int centre = (k_wide - 12) / 2;
  // A cut with more printing after it shows as a dashed row: the empty line fills rows 0 to 29,
  // the dashes (4 dots inked, 4 blank) lie on row 29, and B starts at row 30.
  Bitmap dashed = paper_with(k_wide, 60, {{'B', 0, 30}});
  for (int x = 0; x < k_wide; x += 8) {
    for (int dx = 0; dx < 4; ++dx) dashed.set(x + dx, 29);
  }
  // One more than the 48 characters of 12 dots that fill 576.
  const std::string wrapped_line(49, 'A');
  const struct {
    const char* name;
    // Streams with a zero byte are given an explicit length, since a C string would end there.
    // Literals are split before a letter such as A, which a hex escape would otherwise take as one
    // more digit.
    std::string stream;
    Bitmap expected;
  } cases[] = {
      {"plain", "A\n", paper_with(k_wide, 30, {{'A', 0, 0}})},
      {"initialise resets the modes",
       "\x1B\x45\x01\x1D\x21\x11\x1B\x61\x02\x1B\x40"
       "A\n",
       paper_with(k_wide, 30, {{'A', 0, 0}})},
      {"bold",
       "\x1B\x45\x01"
       "A\n",
       paper_with(k_wide, 30, {{'A', 0, 0, 1, 1, true}})},
      {"bold double size",
       "\x1B\x45\x01\x1D\x21\x11"
       "K\n",
       paper_with(k_wide, 48, {{'K', 0, 0, 2, 2, true}})},
      {"bold double width",
       "\x1D\x21\x10\x1B\x45\x01"
       "K\n",
       paper_with(k_wide, 30, {{'K', 0, 0, 2, 1, true}})},
      {"bold double height",
       "\x1D\x21\x01\x1B\x45\x01"
       "K\n",
       paper_with(k_wide, 48, {{'K', 0, 0, 1, 2, true}})},
      {"bold off", std::string("\x1B\x45\x01\x1B\x45\x00", 6) + "A\n",
       paper_with(k_wide, 30, {{'A', 0, 0}})},
      {"double size",
       "\x1D\x21\x11"
       "A\n",
       paper_with(k_wide, 48, {{'A', 0, 0, 2, 2}})},
      {"double width",
       "\x1D\x21\x10"
       "A\n",
       paper_with(k_wide, 30, {{'A', 0, 0, 2, 1}})},
      {"shares the baseline",
       "\x1D\x21\x01"
       "A\x1D\x21\x10"
       "B\n",
       paper_with(k_wide, 48, {{'A', 0, 0, 1, 2}, {'B', 12, 24, 2, 1}})},
      {"centred",
       "\x1B\x61\x01"
       "A\n",
       paper_with(k_wide, 30, {{'A', centre, 0}})},
      {"right-aligned",
       "\x1B\x61\x32"
       "A\n",
       paper_with(k_wide, 30, {{'A', k_wide - 12, 0}})},
      {"empty line", "\nA\n", paper_with(k_wide, 60, {{'A', 0, 30}})},
      {"feed 3 lines", "A\x1B\x64\x03", paper_with(k_wide, 90, {{'A', 0, 0}})},
      {"feed 10 dots", "A\x1B\x4A\x0A", paper_with(k_wide, 24, {{'A', 0, 0}})},
      {"unfinished line is not printed", "A\nB", paper_with(k_wide, 30, {{'A', 0, 0}})},
      {"cut after a feed", "A\n\x1D\x56\x41\x10", paper_with(k_wide, 46, {{'A', 0, 0}})},
      {"cut prints the line", std::string("A\x1D\x56\x00", 4),
       paper_with(k_wide, 30, {{'A', 0, 0}})},
      {"cut between receipts", std::string("\n\x1D\x56\x00", 4) + "B\n", dashed},
      {"a long line wraps", wrapped_line + "\n",
       [&] {
         std::vector<Expected> row;
         for (int i = 0; i < 48; ++i) row.push_back({'A', 12 * i, 0});
         row.push_back({'A', 0, 30});
         return paper_with(k_wide, 60, row);
       }()},
      {"code page 437", "\x82\xC9\n", paper_with(k_wide, 30, {{0x82, 0, 0}, {0xC9, 12, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = render_escpos(c.stream, PaperWidth::Mm80);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(difference(*picture, c.expected), "");
  }
}

// Offsets count from 0 and point at the first byte of the command, not at the place where it
// breaks off: AB followed by 1B 61 is reported at byte 2. The last case feeds 1001 lines of 30
// dots, 30030 in all, one line over the limit of 30000.
TEST(EscposRenderTest, AStreamItCannotPrintIsRefused) {
  const struct {
    std::string stream;
    std::string message;
  } cases[] = {
      {"A\x07", "Unknown ESC/POS command at byte 1: 07"},
      {"\x1B\x21\x08"
       "A\n",
       "Unknown ESC/POS command at byte 0: 1B 21 08"},
      {"\x1B\x61\x03", "Unknown ESC/POS command at byte 0: 1B 61 03"},
      {"\x1D\x21\x88", "Unknown ESC/POS command at byte 0: 1D 21 88"},
      {"\x1D\x56\x02", "Unknown ESC/POS command at byte 0: 1D 56 02"},
      {"\x1D\x76\x30", "Unknown ESC/POS command at byte 0: 1D 76 30"},
      {"\r\n", "Unknown ESC/POS command at byte 0: 0D"},
      {"\x7F", "Unknown ESC/POS command at byte 0: 7F"},
      {"AB\x1B\x61", "Incomplete ESC/POS command at byte 2"},
      {"\x1D\x56\x41", "Incomplete ESC/POS command at byte 0"},
      {"\x1B", "Incomplete ESC/POS command at byte 0"},
      {std::string(1001, '\n'), "The receipt is longer than 30000 dots"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto picture = render_escpos(c.stream, PaperWidth::Mm58);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error(), c.message);
  }
}

// The demonstration sale: one bag of basmati rice, with a fixed order number and time.
Receipt demonstration_receipt() {
  Receipt receipt;
  receipt.store_name = "Kestravon Zenthoria Mart";
  receipt.store_address = std::string(k_store_address);
  receipt.store_gstin = std::string(k_store_gstin);
  receipt.order_id = "POS-ORD-1797507983244";
  receipt.timestamp = "2026-12-17T11:46:23.244+00:00";
  receipt.lines.push_back({"Royal Heritage Basmati Rice 5kg", 1.0, 650.0, 682.5});
  receipt.footer = std::string(k_receipt_footer);
  // The amounts agree with each other: 32.5 is 5% of 650, and their sum is the 682.5 that the
  // single line carries too.
  receipt.subtotal = 650.0;
  receipt.gst_total = 32.5;
  receipt.grand_total = 682.5;
  return receipt;
}

TEST(EscposRenderTest, DemonstrationReceiptMatchesItsPicture) {
  // The pictures were looked at and found right; with POS_WRITE_GOLDEN=1 the test writes
  // them anew into the source tree.
  const fs::path folder = fs::path(POS_TEST_DATA_DIR);
  for (const auto& [paper, name] : {std::pair{PaperWidth::Mm58, "demo-receipt-58mm.png"},
                                    std::pair{PaperWidth::Mm80, "demo-receipt-80mm.png"}}) {
    SCOPED_TRACE(name);
    auto printed = render_escpos(compile_receipt(demonstration_receipt(), paper), paper);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_EQ(printed->width, paper_dots(paper));
    const Picture picture = paper_picture(*printed);
    // The file is written before it is read back below, so in this mode the comparison is with the
    // picture just made. The temporary stream closes, and so flushes, at the end of its statement.
    if (std::getenv("POS_WRITE_GOLDEN") != nullptr) {
      std::ofstream(folder / name, std::ios::binary) << encode_png(picture);
    }
    // Decoded tones are compared rather than file bytes, so a change in compression alone does not
    // fail the test.
    const auto golden = test::decode_png(test::read_file(folder / name));
    ASSERT_TRUE(golden.has_value());
    EXPECT_EQ(difference(picture, golden->picture), "");
  }
}

}  // namespace
}  // namespace pos
