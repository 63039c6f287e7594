/*
 * Runs the bill matcher on small sets of order, receipt and bill lines and compares the
 * discrepancies, the payout and the approval flag with hand-worked results. Short builder
 * functions write the expected discrepancies in hundredths, and both the expected and the actual
 * list are turned into text, so one string comparison checks kind, values and order together.
 * Further tests cover lines without a partner, repeated SKUs, an empty bill, and the conversion to
 * hundredths on its own.
 */
#include "lib/procurement_match.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pos {
namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();
constexpr char k_sku[] = "SKU-OIL-1L";

MatchDiscrepancy price(std::int64_t expected, std::int64_t actual) {
  return {DiscrepancyKind::PriceVariance, expected, actual};
}
MatchDiscrepancy quantity(std::int64_t expected, std::int64_t actual) {
  return {DiscrepancyKind::QuantityVariance, expected, actual};
}
// Both values stay empty because there is nothing to compare, so describe() prints "Missing(-,
// -)".
MatchDiscrepancy missing() { return {DiscrepancyKind::MissingLine, std::nullopt, std::nullopt}; }

// Readable in a failure message: "Price(14000, 14150)".
std::string describe(const std::vector<MatchDiscrepancy>& found) {
  std::string text;
  for (const MatchDiscrepancy& d : found) {
    text += d.kind == DiscrepancyKind::PriceVariance      ? "Price"
            : d.kind == DiscrepancyKind::QuantityVariance ? "Quantity"
                                                          : "Missing";
    text += '(';
    text += d.expected_x100 ? std::to_string(*d.expected_x100) : "-";
    text += ", ";
    text += d.actual_x100 ? std::to_string(*d.actual_x100) : "-";
    text += ") ";
  }
  return text;
}

// One PO line, one GRN line and one bill line for the same SKU.
TEST(ThreeWayMatchTest, ChecksPriceAndQuantityOfEachLine) {
  struct Case {
    const char* name;
    double po_price;
    double accepted;
    double billed;
    double bill_price;
    std::vector<MatchDiscrepancy> found;
    double payout;
  };
  // NaN aside, the payout is the smaller quantity times the smaller price. For "both" that is
  // min(200, 210) * min(140, 150) = 28000, and for "lower price and quantity" 150 * 130 = 19500.
  // The 1 % price limit on 140.00 is 141.40, which still passes, while 141.50 does not.
  const Case cases[] = {
      {"perfect", 140.0, 200.0, 200.0, 140.0, {}, 28000.0},
      {"price exactly 1 % above", 140.0, 200.0, 200.0, 141.40, {}, 28000.0},
      {"price above tolerance", 140.0, 200.0, 200.0, 141.50, {price(14000, 14150)}, 28000.0},
      {"quantity above accepted", 140.0, 200.0, 210.0, 140.0, {quantity(20000, 21000)}, 28000.0},
      {"both", 140.0, 200.0, 210.0, 150.0, {price(14000, 15000), quantity(20000, 21000)}, 28000.0},
      {"lower price and quantity", 140.0, 200.0, 150.0, 130.0, {}, 19500.0},
      // Hundredths are truncated toward zero: 142.999 is 14299 paise.
      {"truncation", 100.0, 1.0, 1.0, 142.999, {price(10000, 14299)}, 100.0},
      {"negative truncation", -1.239, 5.0, -2.5, 0.0, {price(-123, 0)}, 3.097500000000000},
      // Values beyond the 64-bit range are clamped.
      {"clamped high", 1.0, 1.0, 1.0, 1e300, {price(100, k_max)}, 1.0},
      {"clamped low", -k_inf, 1e300, 1e300, 0.0, {price(k_min, 0)}, -k_inf},
      // Not-a-number records no variance and gives way to the other value in the payout.
      {"bill price NaN", 140.0, 200.0, 200.0, k_nan, {}, 28000.0},
      {"PO price NaN", k_nan, 200.0, 200.0, 130.0, {}, 26000.0},
      {"accepted NaN", 140.0, k_nan, 150.0, 140.0, {}, 21000.0},
      {"billed NaN", 140.0, 100.0, k_nan, 140.0, {}, 14000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first quantity of the order and receipt lines stays at 200 throughout and must not
    // affect the payout: "truncation" accepts and bills 1 unit and expects 1 * 100 = 100.
    const auto report =
        three_way_match("PO-9001", "GRN-9001", "BILL-9001", {{k_sku, 200.0, c.po_price}},
                        {{k_sku, 200.0, c.accepted, 0.0}}, {{k_sku, c.billed, c.bill_price}});
    EXPECT_EQ(describe(report.discrepancies), describe(c.found));
    // Allows a few units in the last place, since a product such as -2.5 * -1.239 need not be
    // exact; equal infinities also pass.
    EXPECT_DOUBLE_EQ(report.approved_payout, c.payout);
    EXPECT_EQ(report.is_approved_for_payment, c.found.empty());
  }
}

TEST(ThreeWayMatchTest, MissingLinesAddNothingAndFirstLinesWin) {
  // The second SKU-A line has a price of 1.00, and the second SKU-A receipt line an accepted
  // quantity of 1. Using either instead of the first would add variances and lower the payout.
  const std::vector<PurchaseOrderLine> po = {
      {"SKU-A", 10.0, 100.0}, {"SKU-B", 10.0, 50.0}, {"SKU-A", 10.0, 1.0}};
  const std::vector<GoodsReceiptLine> grn = {
      {"SKU-A", 10.0, 10.0, 0.0}, {"SKU-C", 10.0, 10.0, 0.0}, {"SKU-A", 10.0, 1.0, 0.0}};
  const std::vector<VendorBillLine> bill = {
      {"SKU-A", 4.0, 100.0},  // matched against the first SKU-A lines: 400
      {"SKU-B", 1.0, 50.0},   // on the PO only
      {"SKU-C", 1.0, 50.0},   // on the GRN only
      {"sku-a", 1.0, 100.0},  // SKUs compare exactly
      {"SKU-A", 6.0, 100.0},  // the same lines again: 600
  };
  const auto report = three_way_match("PO-1", "GRN-2", "BILL-3", po, grn, bill);
  EXPECT_EQ(describe(report.discrepancies), describe({missing(), missing(), missing()}));
  EXPECT_EQ(report.approved_payout, 1000.0);
  EXPECT_FALSE(report.is_approved_for_payment);
  EXPECT_EQ(report.po_id, "PO-1");
  EXPECT_EQ(report.grn_id, "GRN-2");
  EXPECT_EQ(report.bill_id, "BILL-3");
}

TEST(ThreeWayMatchTest, EmptyBillIsApprovedWithNoPayout) {
  const auto report = three_way_match("PO-9001", "GRN-9001", "BILL-9001", {{k_sku, 200.0, 140.0}},
                                      {{k_sku, 200.0, 200.0, 0.0}}, {});
  EXPECT_TRUE(report.discrepancies.empty());
  EXPECT_EQ(report.approved_payout, 0.0);
  EXPECT_TRUE(report.is_approved_for_payment);
}

TEST(ThreeWayMatchTest, HundredthsOfSpecialValues) {
  // A NaN order price becomes 0 here, yet the "PO price NaN" case expects no variance against
  // 130.00. Comparing the converted values alone would report one.
  EXPECT_EQ(to_x100(k_nan), 0);
  EXPECT_EQ(to_x100(k_inf), k_max);
  EXPECT_EQ(to_x100(-k_inf), k_min);
  // 1e17 * 100 is 1e19, above the 64-bit maximum of about 9.22e18, so large finite values need the
  // clamp as well.
  EXPECT_EQ(to_x100(1e17), k_max);
  EXPECT_EQ(to_x100(-1e17), k_min);
  EXPECT_EQ(to_x100(90071992547409.91), 9007199254740991);  // 2^53 - 1 paise
  EXPECT_EQ(to_x100(-0.009), 0);
}

}  // namespace
}  // namespace pos
