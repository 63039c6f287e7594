#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

/// One line of a purchase order: `unit_price` is the agreed INR price per unit.
struct PurchaseOrderLine {
  std::string sku;
  double ordered_qty = 0.0;
  double unit_price = 0.0;
};

/// One line of a goods received note; the bill is checked against `accepted_qty`.
struct GoodsReceiptLine {
  std::string sku;
  double received_qty = 0.0;
  double accepted_qty = 0.0;
  double rejected_qty = 0.0;
};

/// One line of a vendor bill: the billed quantity at an INR price per unit.
struct VendorBillLine {
  std::string sku;
  double billed_qty = 0.0;
  double unit_price = 0.0;
};

/// What a three-way match found wrong with one bill line.
enum class DiscrepancyKind { PriceVariance, QuantityVariance, MissingLine };

/// One finding, with its two values in hundredths (whole paise for prices) truncated
/// toward zero. `PriceVariance`: PO price and bill price; `QuantityVariance`: accepted
/// and billed quantity; both values are absent exactly for `MissingLine`.
struct MatchDiscrepancy {
  DiscrepancyKind kind = DiscrepancyKind::MissingLine;
  std::optional<std::int64_t> expected_x100;
  std::optional<std::int64_t> actual_x100;
};

/// The outcome of matching one bill against its purchase order and goods received note.
/// `is_approved_for_payment` is true exactly when `discrepancies` is empty; the
/// discrepancies are in bill-line order, a line's price finding before its quantity one.
struct ProcurementMatchReport {
  std::string po_id;
  std::string grn_id;
  std::string bill_id;
  std::vector<MatchDiscrepancy> discrepancies;
  double approved_payout = 0.0;
  bool is_approved_for_payment = false;
};

/// Checks every bill line against the first PO line and the first GRN line of its SKU:
/// a SKU missing from either is a `MissingLine`; a bill price above 1.01 x the PO price
/// is a `PriceVariance`; a billed quantity above the accepted one is a
/// `QuantityVariance`. Each matched line adds the lower price times the lower quantity
/// to the payout, variances or not. Never fails; the document numbers are only copied.
ProcurementMatchReport three_way_match(std::string_view po_id, std::string_view grn_id,
                                       std::string_view bill_id,
                                       const std::vector<PurchaseOrderLine>& po_lines,
                                       const std::vector<GoodsReceiptLine>& grn_lines,
                                       const std::vector<VendorBillLine>& bill_lines);

/// `value` x 100 truncated toward zero, clamped to the range of `std::int64_t`; a
/// not-a-number gives 0.
std::int64_t to_x100(double value);

}  // namespace pos
