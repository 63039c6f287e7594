#include "demo/demo_store.hpp"

#include <array>
#include <chrono>
#include <string>

#include "common/text_format.hpp"

namespace pos {

StoreState build_demo_store() {
  StoreState store;
  store.terminal_id = "TERM-DELHI-HQ";
  store.store_name = "Kestravon Zenthoria Mart";
  // Only the first barcode carries a correct check digit; the catalog does not check.
  const std::array<Product, 3> products{{
      {std::string(k_demo_sku), "Royal Heritage Basmati Rice 5kg", std::string(k_demo_barcode),
       650.0, 1.0, 5.0},
      {"SKU-MUSTARD-OIL-1L", "Cold Pressed Pure Mustard Oil 1L", "8901234567897", 185.0, 1.0, 5.0},
      {"SKU-ORGANIC-TEA-500G", "Darjeeling Premium Organic Tea 500g", "8902030405068", 320.0, 1.0,
       12.0},
  }};
  for (const Product& product : products) {
    std::string received_at = format_rfc3339(std::chrono::system_clock::now());
    inward_stock(store.inventory, k_demo_warehouse, product.sku, "BATCH-2026-A1", 100.0,
                 product.unit_price * 0.75, std::move(received_at));
    insert_product(store, product);
  }
  return store;
}

ProcurementDocuments match_po_documents() {
  return ProcurementDocuments{
      .po_id = "PO-9001",
      .grn_id = "GRN-9001",
      .bill_id = "BILL-9001",
      .po_lines = {{"SKU-OIL-1L", 200.0, 140.0}},
      .grn_lines = {{"SKU-OIL-1L", 200.0, 200.0, 0.0}},
      .bill_lines = {{"SKU-OIL-1L", 200.0, 140.0}},
  };
}

}  // namespace pos
