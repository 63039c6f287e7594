#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/checkout.hpp"
#include "lib/procurement_match.hpp"
#include "lib/store.hpp"

namespace pos {

/// The barcode of the first demonstration product, the only one whose check digit is
/// correct: the code that `scan`, `print` and the demonstration run use.
inline constexpr std::string_view k_demo_barcode = "8901030383458";
/// The SKU of that product.
inline constexpr std::string_view k_demo_sku = "SKU-BASMATI-5KG";
/// The warehouse that holds the seed lots: the one every checkout draws from.
inline constexpr std::string_view k_demo_warehouse = CHECKOUT_WAREHOUSE;
/// The customer name and the payment mode of the terminal's sales (`print`), which the
/// tool server's `checkout` takes when they are left out.
inline constexpr std::string_view k_demo_customer = "Chief Cashier";
inline constexpr std::string_view k_demo_payment_mode = "CASH";

/// The store every run starts from: terminal "TERM-DELHI-HQ" of "Kestravon Zenthoria
/// Mart", three demonstration products, and for each product one seed lot of 100 units
/// in `k_demo_warehouse`, registered before the product enters the catalog. Reads the
/// clock once per product for the lot's time; cannot fail.
StoreState build_demo_store();

/// The three documents of one procurement, as `three_way_match` takes them.
struct ProcurementDocuments {
  std::string po_id;
  std::string grn_id;
  std::string bill_id;
  std::vector<PurchaseOrderLine> po_lines;
  std::vector<GoodsReceiptLine> grn_lines;
  std::vector<VendorBillLine> bill_lines;
};

/// The fixed documents that `match-po` reconciles: "PO-9001", "GRN-9001" and
/// "BILL-9001", one line each for 200 units of "SKU-OIL-1L" at 140.00.
ProcurementDocuments match_po_documents();

}  // namespace pos
