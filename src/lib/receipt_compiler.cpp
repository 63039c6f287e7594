#include "lib/receipt_compiler.hpp"

#include <cstddef>
#include <string_view>

#include "common/text_format.hpp"

namespace pos {
namespace {

// Room for a typical receipt, so it is built without growing the buffer.
constexpr std::size_t k_reserved_bytes = 1024;

// The fixed parts of the stream, each a run of ESC/POS commands (Epson) and text that
// always stand together, so the stream is assembled with few appends. The runs that hold
// a 00 byte give their length.
//   ESC @         1B 40     initialise the printer
//   ESC a n       1B 61 n   justify: 0 left, 1 centre, 2 right
//   GS ! n        1D 21 n   character size: 0x11 double width and height, 0 normal
//   ESC E n       1B 45 n   emphasised (bold) printing: 1 on, 0 off
//   GS V 65 n     1D 56 41 n  feed n motion units past the cutter, then cut fully

// Initialise, centre, double size, bold on: the store name follows.
constexpr std::string_view k_heading{"\x1B\x40\x1B\x61\x01\x1D\x21\x11\x1B\x45\x01"};
// End of the store name; normal size, bold off: the address follows.
constexpr std::string_view k_after_store_name{"\n\x1D\x21\x00\x1B\x45\x00", 7};
constexpr std::string_view k_gstin_label{"\nGSTIN: "};
constexpr std::string_view k_receipt_label{"\nReceipt: "};
constexpr std::string_view k_between_order_and_time{" | "};
// The separator line: up to 48 columns of hyphens.
constexpr std::string_view k_hyphens{"------------------------------------------------"};
// After the first separator: left-justify the item lines.
constexpr std::string_view k_items_start{"\n\x1B\x61\x00", 4};
// After the second separator: right-justify the totals.
constexpr std::string_view k_totals_start{"\n\x1B\x61\x02Subtotal: INR "};
constexpr std::string_view k_gst_label{"\nGST Tax:  INR "};
constexpr std::string_view k_total_label{"\n\x1B\x45\x01TOTAL:   INR "};
// Bold off, centre, one empty line: the footer follows.
constexpr std::string_view k_footer_start{"\n\x1B\x45\x00\x1B\x61\x01\n", 8};
// Four line feeds, then feed 16 units and cut.
constexpr std::string_view k_feed_and_cut{"\n\n\n\n\x1D\x56\x41\x10"};

static_assert(k_hyphens.size() == 48);

// "{qty:.0}x {name} {price:.2}", padding, "{total:.2}": the total ends at the last column
// when the line fits, and is kept one space apart when it does not (the printer wraps).
// Lengths are bytes, so a multi-byte name gets fewer spaces than its characters suggest.
void append_item_line(std::string& out, const ReceiptLine& line, std::size_t columns) {
  const std::size_t start = out.size();
  append_fixed(out, line.quantity, 0);
  out += "x ";
  out += line.name;
  out += ' ';
  append_fixed(out, line.unit_price, 2);
  const std::size_t left_end = out.size();
  append_fixed(out, line.line_total, 2);
  const std::size_t used = out.size() - start;
  const std::size_t pad = used < columns ? columns - used : 1;
  // The total was formatted in place once; the padding goes in front of it.
  out.insert(left_end, pad, ' ');
  out += '\n';
}

}  // namespace

ReceiptBytes compile_receipt(const Receipt& receipt, PaperWidth paper) {
  const auto columns = static_cast<std::size_t>(receipt_columns(paper));
  const std::string_view separator = k_hyphens.substr(0, columns);
  std::string out;
  out.reserve(k_reserved_bytes);

  out += k_heading;
  out += receipt.store_name;
  out += k_after_store_name;
  out += receipt.store_address;
  out += k_gstin_label;
  out += receipt.store_gstin;
  out += k_receipt_label;
  out += receipt.order_id;
  out += k_between_order_and_time;
  out += receipt.timestamp;
  out += '\n';
  out += separator;
  out += k_items_start;

  for (const ReceiptLine& line : receipt.lines) append_item_line(out, line, columns);

  out += separator;
  out += k_totals_start;
  append_fixed(out, receipt.subtotal, 2);
  out += k_gst_label;
  append_fixed(out, receipt.gst_total, 2);
  out += k_total_label;
  append_fixed(out, receipt.grand_total, 2);
  out += k_footer_start;
  out += receipt.footer;
  out += k_feed_and_cut;
  return out;
}

}  // namespace pos
