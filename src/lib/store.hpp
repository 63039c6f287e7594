#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/stock_ledger.hpp"
#include "lib/text_map.hpp"

namespace pos {

/// One sellable item; serves as catalog entry (quantity 1) and as cart line (quantity
/// sold). Money in INR before GST; `gst_rate` in percent (5.0 means 5 %).
struct Product {
  std::string sku;
  std::string name;
  std::string barcode;
  double unit_price = 0.0;
  double quantity = 0.0;
  double gst_rate = 0.0;
};

/// The store of one run. Used by one thread at a time; nothing in it is atomic.
/// The counters change only through a successful checkout.
struct StoreState {
  std::string terminal_id;
  std::string store_name;
  InventoryLedger inventory;
  TextMap<Product> catalog;  ///< keyed by exact barcode bytes
  std::uint64_t transactions_completed = 0;
  double total_revenue = 0.0;
};

/// A snapshot of the terminal for reports; owns copies of its texts.
struct TerminalStatus {
  std::string terminal_id;
  std::string store_name;
  std::string active_cashier;
  bool air_gap_mode = false;
  bool escpos_printer_ready = false;
  bool barcode_scanner_armed = false;
  std::uint64_t transactions_completed = 0;
  double total_revenue = 0.0;
};

/// Copies the identity and counters of `store`; the cashier text and the three
/// readiness flags are fixed (no device is probed).
TerminalStatus terminal_status(const StoreState& store);

/// Inserts `product` under its barcode, replacing an entry already held there.
void insert_product(StoreState& store, Product product);

/// A copy of the catalog entry whose key is exactly `barcode` (no trimming), or
/// "SKU not found for barcode: {barcode}".
Result<Product> lookup_by_barcode(const StoreState& store, std::string_view barcode);

}  // namespace pos
