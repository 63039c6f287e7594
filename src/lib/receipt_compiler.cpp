#include "lib/receipt_compiler.hpp"

#include <cstddef>
#include <string_view>

#include "common/text_format.hpp"

namespace pos {
namespace {

// Room for a typical receipt, so it is built without growing the buffer.
constexpr std::size_t k_reserved_bytes = 1024;

// ESC/POS commands (Epson), as raw bytes.
constexpr std::string_view k_initialise{"\x1B\x40", 2};            // ESC @
constexpr std::string_view k_align_left{"\x1B\x61\x00", 3};        // ESC a 0
constexpr std::string_view k_align_centre{"\x1B\x61\x01", 3};      // ESC a 1
constexpr std::string_view k_align_right{"\x1B\x61\x02", 3};       // ESC a 2
constexpr std::string_view k_size_double{"\x1D\x21\x11", 3};       // GS ! 0x11
constexpr std::string_view k_size_normal{"\x1D\x21\x00", 3};       // GS ! 0
constexpr std::string_view k_bold_on{"\x1B\x45\x01", 3};           // ESC E 1
constexpr std::string_view k_bold_off{"\x1B\x45\x00", 3};          // ESC E 0
constexpr std::string_view k_feed_and_cut{"\x1D\x56\x41\x10", 4};  // GS V 65 16

void append_separator(std::string& out, std::size_t columns) {
  out.append(columns, '-');
  out += '\n';
}

// "{qty:.0}x {name} {price:.2}", padding, "{total:.2}": the total ends at the last column
// when the line fits, and is kept one space apart when it does not (the printer wraps).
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
  // The total was formatted in place; move it right by the padding.
  out.insert(left_end, pad, ' ');
  out += '\n';
}

}  // namespace

ReceiptBytes compile_receipt(const Receipt& receipt, PaperWidth paper) {
  const auto columns = static_cast<std::size_t>(receipt_columns(paper));
  std::string out;
  out.reserve(k_reserved_bytes);

  out += k_initialise;
  out += k_align_centre;
  out += k_size_double;
  out += k_bold_on;
  out += receipt.store_name;
  out += '\n';
  out += k_size_normal;
  out += k_bold_off;
  out += receipt.store_address;
  out += '\n';
  out += "GSTIN: ";
  out += receipt.store_gstin;
  out += '\n';
  out += "Receipt: ";
  out += receipt.order_id;
  out += " | ";
  out += receipt.timestamp;
  out += '\n';
  append_separator(out, columns);

  out += k_align_left;
  for (const ReceiptLine& line : receipt.lines) append_item_line(out, line, columns);
  append_separator(out, columns);

  out += k_align_right;
  out += "Subtotal: INR ";
  append_fixed(out, receipt.subtotal, 2);
  out += "\nGST Tax:  INR ";
  append_fixed(out, receipt.gst_total, 2);
  out += '\n';
  out += k_bold_on;
  out += "TOTAL:   INR ";
  append_fixed(out, receipt.grand_total, 2);
  out += '\n';
  out += k_bold_off;

  out += k_align_centre;
  out += '\n';
  out += receipt.footer;
  out += "\n\n\n\n";
  out += k_feed_and_cut;
  return out;
}

}  // namespace pos
