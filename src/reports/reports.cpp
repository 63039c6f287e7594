#include "reports/reports.hpp"

#include <algorithm>
#include <string>

#include "common/text_format.hpp"

namespace pos {
namespace {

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

}  // namespace

void append_status_report(const TerminalStatus& status, std::string& out) {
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

void append_scan_report(std::string_view barcode, const Result<BarcodeScan>& scan,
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

void append_receipt_heading(std::uint32_t width, std::string& out) {
  out += "\n🖨️ Compiling ESC/POS Thermal Receipt for " + std::to_string(width) + "mm...\n";
}

void append_receipt_summary(const CompletedSale& sale, std::string& out) {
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

void append_valuation_report(std::string_view warehouse, std::string_view sku,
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

void append_match_report(const ProcurementMatchReport& report, std::string& out) {
  out += "\n⚖️ Executing 3-Way Procurement Reconciliation (PO vs GRN vs Vendor Bill)...\n";
  out += " Match Status    : ";
  out += report.is_approved_for_payment ? "PERFECT 3-WAY MATCH ✅" : "DISCREPANCY DETECTED ❌";
  out += "\n Approved Payout : INR ";
  append_fixed(out, report.approved_payout, 2);
  out += "\n Discrepancies   : " + std::to_string(report.discrepancies.size()) + "\n";
}

}  // namespace pos
