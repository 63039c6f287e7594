#include "lib/stock_valuation.hpp"

namespace pos {

std::optional<StockValuationReport> fifo_valuation(const InventoryLedger& ledger,
                                                   std::string_view warehouse,
                                                   std::string_view sku) {
  const auto found_warehouse = ledger.warehouses.find(warehouse);
  if (found_warehouse == ledger.warehouses.end()) return std::nullopt;
  const auto found_sku = found_warehouse->second.find(sku);
  if (found_sku == found_warehouse->second.end()) return std::nullopt;
  const LotQueue& queue = found_sku->second;

  // Summed front to back in this order, so the totals are the same in every run.
  double qty = 0.0;
  double value = 0.0;
  for (const StockLot& lot : queue) {
    qty += lot.on_hand_qty;
    value += lot.on_hand_qty * lot.unit_cost;
  }

  return StockValuationReport{
      .sku = std::string(sku),
      .total_on_hand_qty = qty,
      .total_value = value,
      // A zero, negative or not-a-number quantity has no meaningful average.
      .weighted_avg_unit_cost = qty > 0 ? value / qty : 0.0,
      .active_lots = queue.size(),
  };
}

}  // namespace pos
