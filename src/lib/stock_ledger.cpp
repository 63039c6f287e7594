#include "lib/stock_ledger.hpp"

namespace pos {

// Placeholder until the ledger engine lands.
void inward_stock(InventoryLedger& ledger, std::string_view warehouse, std::string_view sku,
                  std::string lot_id, double qty, double unit_cost, std::string received_at) {
  (void)ledger, (void)warehouse, (void)sku, (void)lot_id, (void)qty, (void)unit_cost,
      (void)received_at;
}

Result<void> consume_fifo(InventoryLedger& ledger, std::string_view warehouse,
                          std::string_view sku, double qty) {
  (void)ledger, (void)warehouse, (void)sku, (void)qty;
  return {};
}

}  // namespace pos
