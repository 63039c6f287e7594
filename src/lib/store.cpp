#include "lib/store.hpp"

#include <utility>

namespace pos {

TerminalStatus terminal_status(const StoreState& store) {
  return TerminalStatus{
      .terminal_id = store.terminal_id,
      .store_name = store.store_name,
      .active_cashier = "Chief Cashier (Zenthoria)",
      .air_gap_mode = true,
      .escpos_printer_ready = true,
      .barcode_scanner_armed = true,
      .transactions_completed = store.transactions_completed,
      .total_revenue = store.total_revenue,
  };
}

void insert_product(StoreState& store, Product product) {
  std::string key = product.barcode;
  store.catalog.insert_or_assign(std::move(key), std::move(product));
}

Result<Product> lookup_by_barcode(const StoreState& store, std::string_view barcode) {
  const auto found = store.catalog.find(barcode);
  if (found == store.catalog.end()) {
    return fail("SKU not found for barcode: " + std::string(barcode));
  }
  return found->second;
}

}  // namespace pos
