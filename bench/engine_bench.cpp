// Speed of the sales and inventory engines. Run from a Release build:
//   build-rel/bench/engine_bench
// The "allocs" counter is the number of heap allocations per call.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "lib/procurement_match.hpp"
#include "lib/receipt_compiler.hpp"
#include "lib/stock_ledger.hpp"
#include "lib/stock_valuation.hpp"
#include "pos/barcode_sku_quick_scanner.hpp"

namespace {

// Benchmarks run on one thread; a thread-local count keeps the hook cheap.
thread_local std::size_t g_allocations = 0;

}  // namespace

// Counts every heap allocation of the program, so a benchmark can report how many
// its loop made. Kept out of line: GCC otherwise pairs the inlined malloc and free
// with the new and delete expressions and warns about a mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs `body` for every benchmark iteration and reports allocations per iteration.
template <class Body>
void run_counting_allocations(benchmark::State& state, Body body) {
  const std::size_t before = g_allocations;
  for (auto _ : state) body();
  const std::size_t made = g_allocations - before;
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void BM_ValidateBarcodeEan13(benchmark::State& state) {
  std::string input = "8901030383458";
  run_counting_allocations(state, [&] {
    benchmark::DoNotOptimize(input.data());
    auto scan = pos::validate_barcode(input);
    benchmark::DoNotOptimize(scan);
  });
}
BENCHMARK(BM_ValidateBarcodeEan13);

// The same with a country that fits in a short string ("International").
void BM_ValidateBarcodeEan13International(benchmark::State& state) {
  std::string input = "4006381333931";
  run_counting_allocations(state, [&] {
    benchmark::DoNotOptimize(input.data());
    auto scan = pos::validate_barcode(input);
    benchmark::DoNotOptimize(scan);
  });
}
BENCHMARK(BM_ValidateBarcodeEan13International);

pos::Receipt demonstration_receipt() {
  return pos::Receipt{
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

void BM_CompileReceipt(benchmark::State& state) {
  const pos::Receipt receipt = demonstration_receipt();
  const auto paper = state.range(0) == 58 ? pos::PaperWidth::Mm58 : pos::PaperWidth::Mm80;
  run_counting_allocations(state, [&] {
    auto bytes = pos::compile_receipt(receipt, paper);
    benchmark::DoNotOptimize(bytes.data());
  });
}
BENCHMARK(BM_CompileReceipt)->Arg(80)->Arg(58);

constexpr char k_warehouse[] = "WH-MAIN-01";
constexpr char k_sku[] = "SKU-BASMATI-5KG";

// One SKU with `lots` lots of one unit each, with the usual identifier and time texts.
pos::InventoryLedger ledger_with_lots(std::size_t lots) {
  pos::InventoryLedger ledger;
  for (std::size_t i = 0; i < lots; ++i) {
    pos::inward_stock(ledger, k_warehouse, k_sku, "BATCH-2026-A1", 1.0, 487.5,
                      "2026-01-01T00:00:00+00:00");
  }
  return ledger;
}

// Draws one whole lot from the front and restocks one at the back, so the queue keeps
// its length: the cost is the pass that sums the stock plus the lots touched.
void BM_ConsumeFifo(benchmark::State& state) {
  const auto lots = static_cast<std::size_t>(state.range(0));
  pos::InventoryLedger ledger = ledger_with_lots(lots);
  for (auto _ : state) {
    auto drawn = pos::consume_fifo(ledger, k_warehouse, k_sku, 1.0);
    benchmark::DoNotOptimize(drawn);
    pos::inward_stock(ledger, k_warehouse, k_sku, "BATCH-2026-A1", 1.0, 487.5,
                      "2026-01-01T00:00:00+00:00");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConsumeFifo)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_FifoValuation(benchmark::State& state) {
  const auto lots = static_cast<std::size_t>(state.range(0));
  const pos::InventoryLedger ledger = ledger_with_lots(lots);
  for (auto _ : state) {
    auto report = pos::fifo_valuation(ledger, k_warehouse, k_sku);
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FifoValuation)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Reference for the two above: the same sums over the same lot records held in one
// contiguous array, i.e. a plain pass over the memory the lots occupy.
void BM_PlainPassOverLots(benchmark::State& state) {
  const auto lots = static_cast<std::size_t>(state.range(0));
  std::vector<pos::StockLot> records;
  records.reserve(lots);
  for (std::size_t i = 0; i < lots; ++i) {
    records.push_back({"BATCH-2026-A1", "2026-01-01T00:00:00+00:00", 487.5, 1.0, 1.0});
  }
  for (auto _ : state) {
    double qty = 0.0;
    double value = 0.0;
    for (const pos::StockLot& lot : records) {
      qty += lot.on_hand_qty;
      value += lot.on_hand_qty * lot.unit_cost;
    }
    benchmark::DoNotOptimize(qty);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainPassOverLots)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Every bill line matches; bill lines come in the reverse order of the PO and GRN.
void BM_ThreeWayMatch(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<pos::PurchaseOrderLine> po;
  std::vector<pos::GoodsReceiptLine> grn;
  std::vector<pos::VendorBillLine> bill;
  for (std::size_t i = 0; i < n; ++i) {
    char sku[32];
    std::snprintf(sku, sizeof sku, "SKU-ITEM-%08zu", i);
    po.push_back({sku, 200.0, 140.0});
    grn.push_back({sku, 200.0, 200.0, 0.0});
    bill.push_back({sku, 200.0, 140.0});
  }
  std::vector<pos::VendorBillLine> reversed(bill.rbegin(), bill.rend());
  for (auto _ : state) {
    auto report = pos::three_way_match("PO-9001", "GRN-9001", "BILL-9001", po, grn, reversed);
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_ThreeWayMatch)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
