#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/stock_ledger.hpp"

namespace pos {

/// The FIFO valuation of one SKU in one warehouse; a copy that refers to nothing in the
/// ledger. `weighted_avg_unit_cost` is `total_value` / `total_on_hand_qty` when that
/// quantity is above 0, otherwise 0; `active_lots` counts every lot in the queue.
struct StockValuationReport {
  std::string sku;
  double total_on_hand_qty = 0.0;
  double total_value = 0.0;
  double weighted_avg_unit_cost = 0.0;
  std::size_t active_lots = 0;
};

/// Values the lots of `sku` in `warehouse` at their own unit costs, oldest first. Returns
/// nothing when the warehouse or the SKU is not in `ledger`; a SKU whose lots are all
/// used up yields a report of zeros.
std::optional<StockValuationReport> fifo_valuation(const InventoryLedger& ledger,
                                                   std::string_view warehouse,
                                                   std::string_view sku);

}  // namespace pos
