// Speed of the checkout tool's receipt picture: the demonstration sale's 80 mm receipt
// printed, laid on a picture of the paper and encoded as PNG, as every checkout does.
//   build-bench/bench/mcp/mcp_bench --benchmark_filter=ReceiptPreview

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "demo/demo_store.hpp"
#include "lib/checkout.hpp"
#include "lib/store.hpp"
#include "receipt_preview/escpos_render.hpp"
#include "receipt_preview/paper_picture.hpp"
#include "receipt_preview/png_writer.hpp"

namespace {

void BM_ReceiptPreview80mm(benchmark::State& state) {
  pos::StoreState store = pos::build_demo_store();
  auto product = pos::lookup_by_barcode(store, pos::k_demo_barcode);
  auto sale = pos::checkout(store, "Walk-in Customer", {*product}, "UPI", pos::PaperWidth::Mm80);
  if (!sale) {
    state.SkipWithError(sale.error().c_str());
    return;
  }
  std::size_t png_bytes = 0;
  for (auto _ : state) {
    auto printed = pos::render_escpos(sale->receipt, pos::PaperWidth::Mm80);
    std::string png = pos::encode_png(pos::paper_picture(*printed));
    png_bytes = png.size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(png_bytes);
}
BENCHMARK(BM_ReceiptPreview80mm)->Unit(benchmark::kMicrosecond);

}  // namespace
