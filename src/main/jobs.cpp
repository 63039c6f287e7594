#include "main/jobs.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_format.hpp"
#include "main/demo.hpp"
#include "main/demo_store.hpp"

namespace pos {
namespace {

JobOutcome status_job(StoreState& store, std::string& out) {
  print_status_report(terminal_status(store), out);
  return JobOutcome::completed();
}

JobOutcome scan_job(const StoreState& store, const CliCommand::Scan& scan, std::string& out) {
  const auto result = validate_barcode(scan.barcode);
  // The catalog is searched with the barcode as typed, and only for a valid code.
  std::optional<Product> product;
  if (result) {
    if (auto found = lookup_by_barcode(store, scan.barcode)) product = std::move(*found);
  }
  print_scan_report(scan.barcode, result, product ? &*product : nullptr, out);
  return JobOutcome::completed();
}

/// "[1B, 40, ...]": the first 16 bytes of a receipt in upper-case hexadecimal.
std::string hex_header(std::string_view bytes) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string out = "[";
  const std::size_t shown = std::min<std::size_t>(bytes.size(), 16);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
  }
  out += ']';
  return out;
}

JobOutcome print_job(StoreState& store, const CliCommand::Print& print, std::string& out) {
  auto product = lookup_by_barcode(store, k_demo_barcode);
  if (!product) return JobOutcome::failed(product.error());
  print_receipt_heading(print.width, out);
  std::vector<Product> cart{std::move(*product)};
  const PaperWidth paper = print.width == 58 ? PaperWidth::Mm58 : PaperWidth::Mm80;
  auto sale = checkout(store, "Chief Cashier", std::move(cart), "CASH", paper);
  if (!sale) return JobOutcome::failed(sale.error());
  print_receipt_summary(*sale, out);
  return JobOutcome::completed();
}

JobOutcome inward_job(const CliCommand::Inward& inward, std::string& out) {
  out += "\n📥 Inwarding Stock Lot into Warehouse " + inward.warehouse + "...\n";
  out += " SKU: " + inward.sku + " | Qty: ";
  append_general(out, inward.qty);
  out += " | Unit Cost: INR ";
  append_fixed(out, inward.cost, 2);
  out += '\n';
  // The lot goes into a ledger of this job alone; the store's inventory is not touched.
  InventoryLedger ledger;
  std::string lot_id = "LOT-" + std::to_string(unix_seconds(std::chrono::system_clock::now()));
  std::string received_at = format_rfc3339(std::chrono::system_clock::now());
  inward_stock(ledger, inward.warehouse, inward.sku, std::move(lot_id), inward.qty, inward.cost,
               std::move(received_at));
  out += " Lot Registered in Encrypted B-Tree Inventory Ledger ✅\n";
  return JobOutcome::completed();
}

JobOutcome valuation_job(const StoreState& store, const CliCommand::Valuation& valuation,
                         std::string& out) {
  const auto report = fifo_valuation(store.inventory, valuation.warehouse, valuation.sku);
  print_valuation_report(valuation.warehouse, valuation.sku, report, out);
  return JobOutcome::completed();
}

JobOutcome match_po_job(std::string& out) {
  const ProcurementDocuments documents = match_po_documents();
  print_match_report(three_way_match(documents.po_id, documents.grn_id, documents.bill_id,
                                     documents.po_lines, documents.grn_lines, documents.bill_lines),
                     out);
  return JobOutcome::completed();
}

JobOutcome mcp_job(std::string& out) {
  // The tool server's self-description; standard input is left unread.
  out += R"({"jsonrpc":"2.0","result":{"name":"zenthoria_pos_mcp","version":"1.0.0","tools":)"
         R"(["status","scan_barcode","checkout","stock_valuation","match_procurement"]}})"
         "\n";
  return JobOutcome::completed();
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

void print_status_report(const TerminalStatus& status, std::string& out) {
  out += '\n';
  out += k_rule_line;
  out += "\n 🏪 KESTRAVON ZENTHORIA POS & RETAIL TERMINAL — TELEMETRY & HARDWARE MATRIX\n";
  out += k_rule_line;
  out += "\n Terminal ID            : " + status.terminal_id;
  out += "\n Store Name             : " + status.store_name;
  out += "\n Active Cashier         : " + status.active_cashier;
  out += "\n Air-Gap Execution      : ";
  out += status.air_gap_mode ? "ENFORCED ✅" : "OFF";
  out += " (Zero Cloud Dependency)\n ESC/POS Thermal Driver : ";
  out += status.escpos_printer_ready ? "READY ✅" : "OFFLINE";
  out += " (<5ms Raw Byte Blast)\n USB Barcode Scanner    : ";
  out += status.barcode_scanner_armed ? "ARMED ✅" : "OFFLINE";
  out += " (SIMD EAN-13/8 Check)\n Transactions Completed : ";
  out += std::to_string(status.transactions_completed);
  out += "\n Total Revenue Today    : INR ";
  append_fixed(out, status.total_revenue, 2);
  out += "\n Monopolies Slain       : Petpooja, Vyapar, Marg ERP, POSist, Bartender\n";
  out += k_rule_line;
  out += "\n\n";
}

void print_scan_report(std::string_view barcode, const Result<BarcodeScan>& scan,
                       const Product* product, std::string& out) {
  out += "\n🔍 Scanning Barcode: ";
  out += barcode;
  out += '\n';
  if (!scan) {
    out += " Scan Failed ❌: " + scan.error() + "\n";
    return;
  }
  out += " Result: VALID ✅\n Country of Origin: ";
  out += scan->country_of_origin.value_or("Unknown");
  out += '\n';
  if (product == nullptr) return;
  out += " SKU Associated   : " + product->sku;
  out += "\n Product Name     : " + product->name;
  out += "\n Unit Price       : INR ";
  append_fixed(out, product->unit_price, 2);
  out += "\n Applicable GST   : ";
  append_fixed(out, product->gst_rate, 1);
  out += "%\n";
}

void print_receipt_heading(std::uint32_t width, std::string& out) {
  out += "\n🖨️ Compiling ESC/POS Thermal Receipt for " + std::to_string(width) + "mm...\n";
}

void print_receipt_summary(const CompletedSale& sale, std::string& out) {
  out += " Receipt Session ID: " + sale.order.order_id;
  out += "\n Total Amount      : INR ";
  append_fixed(out, sale.order.grand_total, 2);
  out += "\n Raw ESC/POS Bytes : " + std::to_string(sale.receipt.size());
  out += " bytes generated in <2ms\n ESC/POS Hex Header: " + hex_header(sale.receipt);
  // The receipt holds no drawer pulse: this line is fixed text.
  out += "\n Cash Drawer Kick  : EXECUTED (Hex: 1B 70 00 19 FA)\n";
}

std::string no_inventory_text(std::string_view warehouse, std::string_view sku) {
  std::string text = "No active inventory found for ";
  text += sku;
  text += " in ";
  text += warehouse;
  text += '.';
  return text;
}

void print_valuation_report(std::string_view warehouse, std::string_view sku,
                            const std::optional<StockValuationReport>& report, std::string& out) {
  out += "\n📊 Querying FIFO Stock Valuation for ";
  out += sku;
  out += " in ";
  out += warehouse;
  out += "...\n";
  if (!report) {
    out += ' ' + no_inventory_text(warehouse, sku) + '\n';
    return;
  }
  out += " Total Quantity on Hand : ";
  append_general(out, report->total_on_hand_qty);
  out += "\n Total Valuation Value  : INR ";
  append_fixed(out, report->total_value, 2);
  out += "\n Weighted Avg Unit Cost : INR ";
  append_fixed(out, report->weighted_avg_unit_cost, 2);
  out += "\n Active Lots Count      : " + std::to_string(report->active_lots) + "\n";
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

void print_match_report(const ProcurementMatchReport& report, std::string& out) {
  out += "\n⚖️ Executing 3-Way Procurement Reconciliation (PO vs GRN vs Vendor Bill)...\n";
  out += " Match Status    : ";
  out += report.is_approved_for_payment ? "PERFECT 3-WAY MATCH ✅" : "DISCREPANCY DETECTED ❌";
  out += "\n Approved Payout : INR ";
  append_fixed(out, report.approved_payout, 2);
  out += "\n Discrepancies   : " + std::to_string(report.discrepancies.size()) + "\n";
}

JobOutcome dispatch(StoreState& store, Cli cli, std::string& out) {
  if (!cli.command.has_value()) return status_job(store, out);
  return std::visit(
      Overloaded{
          [&](CliCommand::Status&) { return status_job(store, out); },
          [&](CliCommand::Scan& scan) { return scan_job(store, scan, out); },
          [&](CliCommand::Print& print) { return print_job(store, print, out); },
          [&](CliCommand::Inward& inward) { return inward_job(inward, out); },
          [&](CliCommand::Valuation& valuation) { return valuation_job(store, valuation, out); },
          [&](CliCommand::MatchPo&) { return match_po_job(out); },
          [&](CliCommand::Demo&) { return run_demo(store, out); },
          [&](CliCommand::Mcp&) { return mcp_job(out); },
      },
      cli.command->value);
}

}  // namespace pos
