/*
 * Compares compiled receipts with byte streams assembled by hand from printer commands and text.
 * One fixed receipt is checked in full at both paper widths. The other tests replace only its item
 * lines and search the result for the block between the two separator rows, so the header and
 * totals do not have to be repeated. They cover padding, rounding, names with multi-byte
 * characters, the order of lines and a receipt without lines.
 */
#include "lib/receipt_compiler.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pos {
namespace {

using namespace std::string_literals;

// ESC/POS commands (Epson), written out independently of the compiler.
const std::string k_init = "\x1B\x40"s;
const std::string k_centre = "\x1B\x61\x01"s;
// The s suffix matters here: the last byte is zero, and a std::string built from a plain literal
// would stop before it and hold two bytes instead of three. The same goes for k_normal and
// k_plain.
const std::string k_left = "\x1B\x61\x00"s;
const std::string k_right = "\x1B\x61\x02"s;
const std::string k_large = "\x1D\x21\x11"s;
const std::string k_normal = "\x1D\x21\x00"s;
const std::string k_bold = "\x1B\x45\x01"s;
const std::string k_plain = "\x1B\x45\x00"s;
const std::string k_cut = "\x1D\x56\x41\x10"s;

// The totals are plain input that the test keeps consistent by hand: 650.00 + 32.50 = 682.50. The
// length of each text counts towards the exact stream sizes checked below.
Receipt demonstration_receipt() {
  return Receipt{
      .store_name = "Kestravon Zenthoria Mart",
      .store_address = "Shop 14, Zenthoria Cyber Hub, New Delhi 110001",
      .store_gstin = "07AAAAA0000A1Z5",
      .order_id = "POS-ORD-1767225600000",
      .timestamp = "2026-01-01T00:00:00+00:00",
      .lines = {{"Royal Heritage Basmati Rice 5kg", 1.0, 650.0, 682.5}},
      .footer = "Thank you for shopping Zenthoria!",
      .subtotal = 650.0,
      .gst_total = 32.5,
      .grand_total = 682.5,
  };
}

// The stream of the demonstration receipt, piece by piece; `separator` is W hyphens.
std::string demonstration_stream(const std::string& separator) {
  // The chain has to begin with a std::string. Since + groups from the left, every later literal
  // is then appended to a string; two bare literals joined by + would not compile.
  return k_init + k_centre + k_large + k_bold + "Kestravon Zenthoria Mart\n" + k_normal + k_plain +
         "Shop 14, Zenthoria Cyber Hub, New Delhi 110001\n" + "GSTIN: 07AAAAA0000A1Z5\n" +
         "Receipt: POS-ORD-1767225600000 | 2026-01-01T00:00:00+00:00\n" + separator + "\n" +
         k_left +
         // 41 + 1 + 6 bytes: too long for either width, so one space of padding.
         "1x Royal Heritage Basmati Rice 5kg 650.00 682.50\n" + separator + "\n" + k_right +
         "Subtotal: INR 650.00\n" + "GST Tax:  INR 32.50\n" + k_bold + "TOTAL:   INR 682.50\n" +
         k_plain + k_centre + "\n" + "Thank you for shopping Zenthoria!" + "\n\n\n\n" + k_cut;
}

TEST(CompileReceiptTest, DemonstrationReceiptAtBothWidths) {
  const Receipt receipt = demonstration_receipt();

  const ReceiptBytes wide = compile_receipt(receipt, PaperWidth::Mm80);
  EXPECT_EQ(wide, demonstration_stream(std::string(48, '-')));
  EXPECT_EQ(wide.size(), 436u);

  const ReceiptBytes narrow = compile_receipt(receipt, PaperWidth::Mm58);
  EXPECT_EQ(narrow, demonstration_stream(std::string(32, '-')));
  // The stream has two separator rows, each 48 - 32 = 16 hyphens shorter on narrow paper, so 436 -
  // 2 * 16 = 404.
  EXPECT_EQ(narrow.size(), 404u);

  // Commands of 2 + 3 + 3 + 3 = 11 bytes plus five letters make 16. The escape \x01 ends before
  // "K" because that is not a hexadecimal digit.
  EXPECT_EQ(wide.substr(0, 16), "\x1B\x40\x1B\x61\x01\x1D\x21\x11\x1B\x45\x01Kestr"s);
}

// GCC 12 at -O2 reports the strings of this table as maybe uninitialised (a known false
// positive for arrays of records built from temporaries).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

TEST(CompileReceiptTest, ItemLinesArePaddedToTheColumnsByByteLength) {
  struct Case {
    const char* name;
    ReceiptLine line;
    PaperWidth paper;
    std::string expected;
  };
  // Padding fills the gap between the left part (quantity, name, first amount) and the right part
  // (second amount). "2x Tea 10.00" has 12 bytes and "21.00" has 5, which leaves 32 - 17 = 15
  // spaces on narrow paper and 48 - 17 = 31 on wide paper.
  const Case cases[] = {
      {"fits 32 columns",
       {"Tea", 2.0, 10.0, 21.0},
       PaperWidth::Mm58,
       "2x Tea 10.00" + std::string(15, ' ') + "21.00"},
      {"fits 48 columns",
       {"Tea", 2.0, 10.0, 21.0},
       PaperWidth::Mm80,
       "2x Tea 10.00" + std::string(31, ' ') + "21.00"},
      // Left and right together exactly 32 bytes: still one space, 33 bytes.
      {"exactly the width",
       {"Twenty Byte Name 123", 1.0, 1.0, 1.0},
       PaperWidth::Mm58,
       "1x Twenty Byte Name 123 1.00 1.00"},
      {"overlong",
       {"Extra Long Imported Italian Extra Virgin Olive Oil 1L", 12.0, 1250.0, 15750.0},
       PaperWidth::Mm58,
       "12x Extra Long Imported Italian Extra Virgin Olive Oil 1L 1250.00 15750.00"},
      // "Café Crème" is 10 characters but 12 bytes: two spaces fewer than "Cafe Creme".
      {"multi-byte name",
       {"Café Crème", 1.0, 90.0, 94.5},
       PaperWidth::Mm58,
       "1x Café Crème 90.00" + std::string(6, ' ') + "94.50"},
      {"ASCII name",
       {"Cafe Creme", 1.0, 90.0, 94.5},
       PaperWidth::Mm58,
       "1x Cafe Creme 90.00" + std::string(8, ' ') + "94.50"},
      // Quantities and amounts round to even on the exact binary value.
      {"quantity 2.5",
       {"Dal", 2.5, 0.125, 0.375},
       PaperWidth::Mm58,
       "2x Dal 0.12" + std::string(17, ' ') + "0.38"},
      {"quantity 3.5",
       {"Dal", 3.5, 1.0, -1.0},
       PaperWidth::Mm58,
       "4x Dal 1.00" + std::string(16, ' ') + "-1.00"},
      {"quantity 0.75",
       {"Dal", 0.75, 1.0, 1.0},
       PaperWidth::Mm58,
       "1x Dal 1.00" + std::string(17, ' ') + "1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receipt receipt = demonstration_receipt();
    receipt.lines = {c.line};
    const std::string separator(c.paper == PaperWidth::Mm58 ? 32 : 48, '-');
    const ReceiptBytes bytes = compile_receipt(receipt, c.paper);
    // The leading hyphens alone could match the end of a longer row. The closing separator stands
    // between two line feeds, so it matches only a row of exactly the expected width.
    const std::string block = separator + "\n" + k_left + c.expected + "\n" + separator + "\n";
    EXPECT_NE(bytes.find(block), std::string::npos) << bytes;
  }
}

TEST(CompileReceiptTest, LinesInOrderAndNoLines) {
  Receipt receipt = demonstration_receipt();
  // Two lines with the same name must stay separate and in order, not be merged into one with
  // quantity 3.
  receipt.lines = {{"Tea", 2.0, 10.0, 21.0}, {"Tea", 1.0, 10.0, 10.5}};
  const std::string separator(32, '-');
  const std::string two = separator + "\n" + k_left + "2x Tea 10.00" + std::string(15, ' ') +
                          "21.00\n" + "1x Tea 10.00" + std::string(15, ' ') + "10.50\n" +
                          separator + "\n";
  EXPECT_NE(compile_receipt(receipt, PaperWidth::Mm58).find(two), std::string::npos);

  receipt.lines.clear();
  // Without items the second separator follows the alignment command directly, with no blank line
  // in between.
  const std::string none = separator + "\n" + k_left + separator + "\n" + k_right;
  EXPECT_NE(compile_receipt(receipt, PaperWidth::Mm58).find(none), std::string::npos);
}

}  // namespace
}  // namespace pos
