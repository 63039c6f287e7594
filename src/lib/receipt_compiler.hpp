#pragma once

#include <string>
#include <vector>

namespace pos {

/// The paper roll of the thermal printer; it fixes the columns of a receipt line.
enum class PaperWidth { Mm58, Mm80 };

/// Character columns of a paper width: 32 for `Mm58`, 48 for `Mm80`.
constexpr int receipt_columns(PaperWidth paper) { return paper == PaperWidth::Mm58 ? 32 : 48; }

/// One priced line of a sale: `unit_price` before GST, `line_total` including it (INR).
struct ReceiptLine {
  std::string name;
  double quantity = 0.0;
  double unit_price = 0.0;
  double line_total = 0.0;
};

/// Everything a receipt prints; owns its texts and lines. Amounts are INR.
struct Receipt {
  std::string store_name;
  std::string store_address;
  std::string store_gstin;
  std::string order_id;
  std::string timestamp;
  std::vector<ReceiptLine> lines;
  std::string footer;
  double subtotal = 0.0;
  double gst_total = 0.0;
  double grand_total = 0.0;
};

/// An ESC/POS byte stream. Held in a std::string for cheap appending; its bytes include
/// control codes and are not text to print as such.
using ReceiptBytes = std::string;

/// Compiles `receipt` into the ESC/POS stream for `paper`: initialise, a centred large
/// bold store name, address, GSTIN and order line, the item lines between two separators,
/// the right-aligned totals, the footer, four feeds and a full cut. Texts are copied as
/// their UTF-8 bytes; item lines are padded by byte length. Never fails.
ReceiptBytes compile_receipt(const Receipt& receipt, PaperWidth paper);

}  // namespace pos
