#include "lib/procurement_match.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace pos {
namespace {

// The price tolerance: a bill may exceed the agreed price by up to 1 %.
constexpr double k_price_tolerance = 1.01;

// The smaller of two values, where a not-a-number gives way to the other operand.
double lesser(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

// The first line of each SKU, by position in `lines`. The keys are views of the
// callers' SKU texts, which outlive the match.
template <class Line>
std::unordered_map<std::string_view, const Line*> index_first_by_sku(
    const std::vector<Line>& lines) {
  std::unordered_map<std::string_view, const Line*> index;
  index.reserve(lines.size());
  for (const Line& line : lines) index.try_emplace(line.sku, &line);  // keeps the first
  return index;
}

template <class Line>
const Line* find_line(const std::unordered_map<std::string_view, const Line*>& index,
                      std::string_view sku) {
  const auto found = index.find(sku);
  return found == index.end() ? nullptr : found->second;
}

}  // namespace

std::int64_t to_x100(double value) {
  const double scaled = value * 100.0;
  if (std::isnan(scaled)) return 0;
  // 2^63 is exact in a double; anything at or beyond it does not fit.
  constexpr double k_two_pow_63 = 9223372036854775808.0;
  if (scaled >= k_two_pow_63) return std::numeric_limits<std::int64_t>::max();
  if (scaled <= -k_two_pow_63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);  // truncates toward zero
}

ProcurementMatchReport three_way_match(std::string_view po_id, std::string_view grn_id,
                                       std::string_view bill_id,
                                       const std::vector<PurchaseOrderLine>& po_lines,
                                       const std::vector<GoodsReceiptLine>& grn_lines,
                                       const std::vector<VendorBillLine>& bill_lines) {
  // Indexing once keeps the match linear in the number of lines.
  const auto po_by_sku = index_first_by_sku(po_lines);
  const auto grn_by_sku = index_first_by_sku(grn_lines);

  ProcurementMatchReport report;
  report.po_id = std::string(po_id);
  report.grn_id = std::string(grn_id);
  report.bill_id = std::string(bill_id);

  double payout = 0.0;
  for (const VendorBillLine& bill : bill_lines) {
    const PurchaseOrderLine* po = find_line(po_by_sku, bill.sku);
    const GoodsReceiptLine* grn = find_line(grn_by_sku, bill.sku);
    if (po == nullptr || grn == nullptr) {
      report.discrepancies.push_back({DiscrepancyKind::MissingLine, std::nullopt, std::nullopt});
      continue;
    }
    // Strict comparisons: a not-a-number on either side records no variance.
    if (bill.unit_price > po->unit_price * k_price_tolerance) {
      report.discrepancies.push_back(
          {DiscrepancyKind::PriceVariance, to_x100(po->unit_price), to_x100(bill.unit_price)});
    }
    if (bill.billed_qty > grn->accepted_qty) {
      report.discrepancies.push_back({DiscrepancyKind::QuantityVariance, to_x100(grn->accepted_qty),
                                      to_x100(bill.billed_qty)});
    }
    payout += lesser(po->unit_price, bill.unit_price) * lesser(bill.billed_qty, grn->accepted_qty);
  }

  report.approved_payout = payout;
  report.is_approved_for_payment = report.discrepancies.empty();
  return report;
}

}  // namespace pos
