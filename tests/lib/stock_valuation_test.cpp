/*
 * Fills a ledger through inward_stock, optionally draws from it, and checks the quantity, value,
 * average cost and lot count that fifo_valuation reports. Unknown names must give no report at
 * all, whereas a queue that was used up gives one full of zeros.
 */
#include "lib/stock_valuation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace pos {
namespace {

constexpr char k_wh[] = "WH-MAIN-01";
constexpr char k_sku[] = "SKU-BASMATI-5KG";
constexpr char k_time[] = "2026-01-01T00:00:00+00:00";

TEST(FifoValuationTest, ValuesLotsAtTheirOwnCosts) {
  struct Lot {
    double qty;
    double cost;
  };
  struct Case {
    const char* name;
    std::vector<Lot> lots;
    double draw;
    double qty;
    double value;
    double average;
    std::size_t active_lots;
  };
  // Each lot counts at its own cost: 10 * 5 + 20 * 6 = 170 over 30 units. The average is 0 when
  // the total quantity is zero or negative, as with -5 + 2 = -3. Lots of zero or negative quantity
  // still count as active.
  const Case cases[] = {
      {"seed lot", {{100.0, 487.5}}, 0.0, 100.0, 48750.0, 487.5, 1},
      {"after one sale", {{100.0, 487.5}}, 1.0, 99.0, 48262.5, 487.5, 1},
      {"two lots", {{10.0, 5.0}, {20.0, 6.0}}, 0.0, 30.0, 170.0, 170.0 / 30.0, 2},
      {"all used up", {{10.0, 5.0}, {20.0, 6.0}}, 30.0, 0.0, 0.0, 0.0, 0},
      {"a lot of zero units", {{0.0, 5.0}, {2.0, 6.0}}, 0.0, 2.0, 12.0, 6.0, 2},
      {"negative sum", {{-5.0, 10.0}, {2.0, 10.0}}, 0.0, -3.0, -30.0, 0.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InventoryLedger ledger;
    for (const Lot& lot : c.lots)
      inward_stock(ledger, k_wh, k_sku, "LOT", lot.qty, lot.cost, k_time);
    if (c.draw > 0) {
      ASSERT_TRUE(consume_fifo(ledger, k_wh, k_sku, c.draw).has_value());
    }

    const auto report = fifo_valuation(ledger, k_wh, k_sku);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->sku, k_sku);
    EXPECT_EQ(report->total_on_hand_qty, c.qty);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(report->total_on_hand_qty) && c.qty == 0.0);  // prints "0"
    EXPECT_EQ(report->total_value, c.value);
    EXPECT_EQ(report->weighted_avg_unit_cost, c.average);
    EXPECT_EQ(report->active_lots, c.active_lots);
  }
}

TEST(FifoValuationTest, NothingForUnknownWarehouseOrSku) {
  InventoryLedger ledger;
  EXPECT_FALSE(fifo_valuation(ledger, k_wh, k_sku).has_value());
  inward_stock(ledger, k_wh, k_sku, "LOT", 1.0, 1.0, k_time);
  EXPECT_FALSE(fifo_valuation(ledger, "WH-EAST-02", k_sku).has_value());
  EXPECT_FALSE(fifo_valuation(ledger, "wh-main-01", k_sku).has_value());
  EXPECT_FALSE(fifo_valuation(ledger, k_wh, "SKU-MUSTARD-OIL-1L").has_value());
}

}  // namespace
}  // namespace pos
