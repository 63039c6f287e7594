/*
 * Builds small in-memory ledgers, draws stock from them and compares the complete lot queues
 * before and after. A helper flattens a queue into tuples, so a single comparison covers the order
 * of the lots and each of their fields. The tests cover adding lots, drawing oldest first, draws
 * that must fail without a trace, the available quantity quoted in error messages, and undoing a
 * series of logged draws.
 */
#include "lib/stock_ledger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace pos {
namespace {

constexpr char k_wh[] = "WH-MAIN-01";
constexpr char k_sku[] = "SKU-BASMATI-5KG";
constexpr char k_time[] = "2026-01-01T00:00:00+00:00";

// Every field of every lot of one queue, front first; empty when the queue is absent.
using LotFields = std::tuple<std::string, std::string, double, double, double>;
// Looks entries up with find, so checking a ledger does not add to it. An absent warehouse, an
// absent SKU and an emptied queue all give an empty vector; a test that must tell them apart needs
// the error messages of consume_fifo.
std::vector<LotFields> lots_of(const InventoryLedger& ledger, const std::string& warehouse,
                               const std::string& sku) {
  std::vector<LotFields> fields;
  const auto w = ledger.warehouses.find(warehouse);
  if (w == ledger.warehouses.end()) return fields;
  const auto s = w->second.find(sku);
  if (s == w->second.end()) return fields;
  for (const StockLot& lot : s->second) {
    fields.emplace_back(lot.lot_id, lot.received_at, lot.unit_cost, lot.received_qty,
                        lot.on_hand_qty);
  }
  return fields;
}

// Lots of 10 at 5.00 and then 20 at 6.00.
InventoryLedger two_lot_ledger() {
  InventoryLedger ledger;
  inward_stock(ledger, k_wh, k_sku, "LOT-A", 10.0, 5.0, k_time);
  inward_stock(ledger, k_wh, k_sku, "LOT-B", 20.0, 6.0, k_time);
  return ledger;
}

TEST(StockLedgerTest, InwardCreatesEntriesAndAppendsAtTheBack) {
  InventoryLedger ledger;
  inward_stock(ledger, "WH-EAST-02", k_sku, "LOT-1", 12.5, 40.0, k_time);
  inward_stock(ledger, "WH-EAST-02", k_sku, "LOT-1", -5.0, 0.0, "later");
  const std::vector<LotFields> expected = {
      {"LOT-1", k_time, 40.0, 12.5, 12.5},
      {"LOT-1", "later", 0.0, -5.0, -5.0},  // stored as given, duplicate lot ID kept
  };
  EXPECT_EQ(lots_of(ledger, "WH-EAST-02", k_sku), expected);
  // The second call must reuse the warehouse entry that the first one created.
  EXPECT_EQ(ledger.warehouses.size(), 1u);
}

TEST(StockLedgerTest, DrawsFromTheOldestLotFirst) {
  struct Case {
    double qty;
    std::vector<LotFields> left;
  };
  // A draw of 15 takes all 10 units of LOT-A and 5 of LOT-B, leaving 20 - 5 = 15 on hand while the
  // received quantity stays 20. Zero and negative draws succeed and leave the queue as it was.
  const Case cases[] = {
      {15.0, {{"LOT-B", k_time, 6.0, 20.0, 15.0}}},  // first lot used up, second in part
      {10.0, {{"LOT-B", k_time, 6.0, 20.0, 20.0}}},  // exactly the front lot
      {2.5, {{"LOT-A", k_time, 5.0, 10.0, 7.5}, {"LOT-B", k_time, 6.0, 20.0, 20.0}}},
      {30.0, {}},  // everything
      {0.0, {{"LOT-A", k_time, 5.0, 10.0, 10.0}, {"LOT-B", k_time, 6.0, 20.0, 20.0}}},
      {-4.0, {{"LOT-A", k_time, 5.0, 10.0, 10.0}, {"LOT-B", k_time, 6.0, 20.0, 20.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qty);
    InventoryLedger ledger = two_lot_ledger();
    const auto drawn = consume_fifo(ledger, k_wh, k_sku, c.qty);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(drawn.has_value()) << drawn.error();
    EXPECT_EQ(lots_of(ledger, k_wh, k_sku), c.left);
  }
}

TEST(StockLedgerTest, FailedDrawsChangeNothing) {
  struct Case {
    const char* name;
    std::string warehouse;
    std::string sku;
    double qty;
    std::string message;
  };
  // "too much" asks for 30.5 of 10 + 20 = 30 units. Neither lot may be touched even though both
  // could be used up in part of the draw.
  const Case cases[] = {
      {"unknown warehouse", "WH-EAST-02", k_sku, 1.0, "Warehouse not found"},
      {"warehouse differs in case", "wh-main-01", k_sku, 1.0, "Warehouse not found"},
      {"unknown SKU", k_wh, "SKU-UNKNOWN", 1.0, "SKU not found in warehouse"},
      {"too much", k_wh, k_sku, 30.5, "Insufficient stock: requested 30.50, available 30.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InventoryLedger ledger = two_lot_ledger();
    const auto before = lots_of(ledger, k_wh, k_sku);
    const auto drawn = consume_fifo(ledger, c.warehouse, c.sku, c.qty);
    ASSERT_FALSE(drawn.has_value());
    EXPECT_EQ(drawn.error(), c.message);
    EXPECT_EQ(lots_of(ledger, k_wh, k_sku), before);
  }

  InventoryLedger empty;
  const auto drawn = consume_fifo(empty, k_wh, k_sku, 1.0);
  ASSERT_FALSE(drawn.has_value());
  EXPECT_EQ(drawn.error(), "Warehouse not found");
}

TEST(StockLedgerTest, AvailableStockSumsFromNegativeZero) {
  // A SKU whose lots were all used up keeps its entry with an empty queue.
  InventoryLedger emptied = two_lot_ledger();
  ASSERT_TRUE(consume_fifo(emptied, k_wh, k_sku, 30.0).has_value());
  auto drawn = consume_fifo(emptied, k_wh, k_sku, 0.5);
  ASSERT_FALSE(drawn.has_value());
  // The minus sign comes from a sum that starts at -0.0 and has no lots to add. In the next case
  // one lot of 0.0 is added, and -0.0 + 0.0 is +0.0, so the sign disappears.
  EXPECT_EQ(drawn.error(), "Insufficient stock: requested 0.50, available -0.00");

  InventoryLedger zero_lot;
  inward_stock(zero_lot, k_wh, k_sku, "LOT-Z", 0.0, 5.0, k_time);
  drawn = consume_fifo(zero_lot, k_wh, k_sku, 0.5);
  ASSERT_FALSE(drawn.has_value());
  EXPECT_EQ(drawn.error(), "Insufficient stock: requested 0.50, available 0.00");

  // A lot of negative quantity lowers what later draws may take.
  InventoryLedger negative;
  inward_stock(negative, k_wh, k_sku, "LOT-A", 100.0, 5.0, k_time);
  inward_stock(negative, k_wh, k_sku, "LOT-N", -1.0, 5.0, k_time);
  drawn = consume_fifo(negative, k_wh, k_sku, 150.0);
  ASSERT_FALSE(drawn.has_value());
  EXPECT_EQ(drawn.error(), "Insufficient stock: requested 150.00, available 99.00");
}

TEST(StockLedgerTest, RollBackRestoresLotsOrderAndQuantities) {
  InventoryLedger ledger;
  inward_stock(ledger, k_wh, k_sku, "LOT-A", 10.0, 5.0, k_time);
  inward_stock(ledger, k_wh, k_sku, "LOT-B", 20.0, 6.0, k_time);
  inward_stock(ledger, k_wh, k_sku, "LOT-C", 30.0, 7.0, k_time);
  inward_stock(ledger, k_wh, "SKU-OTHER", "LOT-O", 4.0, 1.0, k_time);
  // These snapshots are copies, so the draws below cannot change them.
  const auto before = lots_of(ledger, k_wh, k_sku);
  const auto other_before = lots_of(ledger, k_wh, "SKU-OTHER");

  StockDrawLog log;
  // In part, then the same lot used up with the next, then another SKU emptied.
  ASSERT_TRUE(consume_fifo(ledger, k_wh, k_sku, 4.0, log).has_value());
  ASSERT_TRUE(consume_fifo(ledger, k_wh, k_sku, 16.0, log).has_value());
  ASSERT_TRUE(consume_fifo(ledger, k_wh, "SKU-OTHER", 4.0, log).has_value());
  ASSERT_TRUE(consume_fifo(ledger, k_wh, k_sku, 25.0, log).has_value());
  // A failed draw is given the same log on purpose: it must not leave anything there that would
  // spoil the later undo.
  const auto failed = consume_fifo(ledger, k_wh, k_sku, 1000.0, log);
  ASSERT_FALSE(failed.has_value());
  // The first draw leaves 6 in LOT-A, the second takes those 6 and 10 of LOT-B, and the last takes
  // the other 10 of LOT-B and 15 of the 30 in LOT-C. The extra parentheses stop the macro from
  // splitting its arguments at the commas inside the braces.
  ASSERT_EQ(lots_of(ledger, k_wh, k_sku),
            (std::vector<LotFields>{{"LOT-C", k_time, 7.0, 30.0, 15.0}}));
  ASSERT_TRUE(lots_of(ledger, k_wh, "SKU-OTHER").empty());

  // Only the log is passed in, so it must lead back to the queues it drew from, and the ledger has
  // to be still alive at this point.
  roll_back_draws(log);
  EXPECT_EQ(lots_of(ledger, k_wh, k_sku), before);
  EXPECT_EQ(lots_of(ledger, k_wh, "SKU-OTHER"), other_before);
  // An emptied log means that a second undo would have no steps to apply twice.
  EXPECT_TRUE(log.steps.empty());
}

}  // namespace
}  // namespace pos
