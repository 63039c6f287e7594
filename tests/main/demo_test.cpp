// The demonstration run against prepared stores: its failure paths cannot be reached
// from the command line, whose store is always freshly seeded.

#include "main/demo.hpp"

#include <gtest/gtest.h>

#include "demo/demo_store.hpp"
#include "main/app.hpp"

namespace pos {
namespace {

constexpr std::string_view k_step3_heading =
    "\n[3/5] Testing Atomic Counter Checkout & 80mm ESC/POS Binary Compiler...\n";

TEST(DemoTest, SeededStoreCompletesAndSellsOneUnit) {
  StoreState store = build_demo_store();
  std::string out;
  const JobOutcome outcome = run_demo(store, out);
  EXPECT_EQ(outcome.kind, JobOutcome::Kind::Completed);
  EXPECT_EQ(store.transactions_completed, 1u);
  EXPECT_EQ(store.total_revenue, 682.5);
  EXPECT_NE(out.find(" -> Remaining Qty: 99 | Total Valuation: INR 48262.50\n"), out.npos);
}

TEST(DemoTest, CheckoutErrorsEndTheRunAfterTheStepHeading) {
  const struct {
    const char* name;
    void (*prepare)(StoreState&);
    std::string_view message;
  } cases[] = {
      {"no warehouse", [](StoreState& s) { s.inventory = InventoryLedger{}; },
       "FIFO inventory shortage for SKU-BASMATI-5KG: Warehouse not found"},
      {"no SKU",
       [](StoreState& s) { s.inventory.warehouses["WH-MAIN-01"].erase("SKU-BASMATI-5KG"); },
       "FIFO inventory shortage for SKU-BASMATI-5KG: SKU not found in warehouse"},
      {"used up",
       [](StoreState& s) { s.inventory.warehouses["WH-MAIN-01"]["SKU-BASMATI-5KG"].clear(); },
       "FIFO inventory shortage for SKU-BASMATI-5KG: Insufficient stock: requested 1.00, "
       "available -0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreState store = build_demo_store();
    c.prepare(store);
    std::string out;
    const JobOutcome outcome = run_demo(store, out);
    EXPECT_EQ(outcome.kind, JobOutcome::Kind::Failed);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_TRUE(out.ends_with(k_step3_heading));
    EXPECT_EQ(store.transactions_completed, 0u);
  }
}

TEST(DemoTest, MissingCatalogEntryFailsTheLookup) {
  StoreState store = build_demo_store();
  store.catalog.clear();
  std::string out;
  const JobOutcome outcome = run_demo(store, out);
  EXPECT_EQ(outcome.kind, JobOutcome::Kind::Failed);
  EXPECT_EQ(outcome.message, "SKU not found for barcode: 8901030383458");
  EXPECT_TRUE(
      out.ends_with(" -> Barcode: 8901030383458 | Valid: true | Origin: India (GS1 India)\n"));
}

TEST(DemoTest, LastUnitSoldStopsOnTheStockCheckWithStatus101) {
  StoreState store = build_demo_store();
  store.inventory.warehouses["WH-MAIN-01"]["SKU-BASMATI-5KG"].front().on_hand_qty = 1.0;
  std::string out;
  const JobOutcome outcome = run_demo(store, out);
  EXPECT_EQ(outcome.kind, JobOutcome::Kind::CheckFailed);
  EXPECT_EQ(outcome.message, "assertion failed: rep.total_on_hand_qty > 0.0");
  EXPECT_TRUE(
      out.ends_with("\n[4/5] Testing Multi-Warehouse FIFO Stock Lot Valuation...\n"
                    " -> Remaining Qty: 0 | Total Valuation: INR 0.00\n"));

  testing::internal::CaptureStderr();
  const int status = finish_job(outcome);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "assertion failed: rep.total_on_hand_qty > 0.0\n");
  EXPECT_EQ(status, 101);
}

TEST(DemoTest, FailedJobEndsWithErrorLineAndStatusOne) {
  testing::internal::CaptureStderr();
  const int status = finish_job(JobOutcome::failed("SKU not found for barcode: 1"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: SKU not found for barcode: 1\n");
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace pos
