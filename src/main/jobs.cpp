#include "main/jobs.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_format.hpp"
#include "common/tool_server_identity.hpp"
#include "demo/demo_store.hpp"
#include "main/demo.hpp"
#include "reports/reports.hpp"

namespace pos {
namespace {

JobOutcome status_job(StoreState& store, std::string& out) {
  append_status_report(terminal_status(store), out);
  return JobOutcome::completed();
}

JobOutcome scan_job(const StoreState& store, const CliCommand::Scan& scan, std::string& out) {
  const auto result = validate_barcode(scan.barcode);
  // The catalog is searched with the barcode as typed, and only for a valid code.
  std::optional<Product> product;
  if (result) {
    if (auto found = lookup_by_barcode(store, scan.barcode)) product = std::move(*found);
  }
  append_scan_report(scan.barcode, result, product ? &*product : nullptr, out);
  return JobOutcome::completed();
}

JobOutcome print_job(StoreState& store, const CliCommand::Print& print, std::string& out) {
  auto product = lookup_by_barcode(store, k_demo_barcode);
  if (!product) return JobOutcome::failed(product.error());
  append_receipt_heading(print.width, out);
  std::vector<Product> cart{std::move(*product)};
  const PaperWidth paper = print.width == 58 ? PaperWidth::Mm58 : PaperWidth::Mm80;
  auto sale = checkout(store, std::string(k_demo_customer), std::move(cart),
                       std::string(k_demo_payment_mode), paper);
  if (!sale) return JobOutcome::failed(sale.error());
  append_receipt_summary(*sale, out);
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
  append_valuation_report(valuation.warehouse, valuation.sku, report, out);
  return JobOutcome::completed();
}

JobOutcome match_po_job(std::string& out) {
  const ProcurementDocuments documents = match_po_documents();
  append_match_report(
      three_way_match(documents.po_id, documents.grn_id, documents.bill_id, documents.po_lines,
                      documents.grn_lines, documents.bill_lines),
      out);
  return JobOutcome::completed();
}

JobOutcome mcp_job(std::string& out) {
  // The tool server's self-description; standard input is left unread.
  out += R"({"jsonrpc":"2.0","result":{"name":")";
  out += mcp::k_server_name;
  out += R"(","version":")";
  out += mcp::k_server_version;
  out += R"(","tools":[)";
  for (std::size_t i = 0; i < mcp::k_tool_names.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += mcp::k_tool_names[i];
    out += '"';
  }
  out += "]}}\n";
  return JobOutcome::completed();
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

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
