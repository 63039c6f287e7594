#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "lib/checkout.hpp"
#include "lib/procurement_match.hpp"
#include "lib/stock_valuation.hpp"
#include "lib/store.hpp"
#include "main/cli.hpp"
#include "pos/barcode_sku_quick_scanner.hpp"

namespace pos {

/// The rule line that frames the reports: 80 equals signs.
inline constexpr std::string_view k_rule_line =
    "================================================================================";

/// How a job ended: completed, failed with an error message (exit status 1), or
/// stopped by a failed internal check of the demonstration (exit status 101).
struct JobOutcome {
  enum class Kind { Completed, Failed, CheckFailed };
  Kind kind = Kind::Completed;
  std::string message;  ///< the error message or the failure text; empty when completed

  static JobOutcome completed() { return {}; }
  static JobOutcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static JobOutcome check_failed(std::string text) { return {Kind::CheckFailed, std::move(text)}; }
};

/// Appends the status report of `status` to `out`.
void print_status_report(const TerminalStatus& status, std::string& out);

/// Appends the `scan` report of `barcode` to `out`: the outcome of its validation `scan`
/// and, when the catalog holds the barcode, its `product` (nullptr when it does not).
void print_scan_report(std::string_view barcode, const Result<BarcodeScan>& scan,
                       const Product* product, std::string& out);

/// Appends the heading of the `print` report for a paper `width` in millimetres, the
/// number as given.
void print_receipt_heading(std::uint32_t width, std::string& out);

/// Appends the rest of the `print` report of `sale`: its order number and total, the size
/// and first 16 bytes of its receipt, and the cash drawer line.
void print_receipt_summary(const CompletedSale& sale, std::string& out);

/// "No active inventory found for {sku} in {warehouse}.": what `valuation` reports when
/// the ledger holds no lots of `sku` in `warehouse`.
std::string no_inventory_text(std::string_view warehouse, std::string_view sku);

/// Appends the `valuation` report of `sku` in `warehouse` to `out`: the figures of
/// `report`, or the no-inventory line when there is none.
void print_valuation_report(std::string_view warehouse, std::string_view sku,
                            const std::optional<StockValuationReport>& report, std::string& out);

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

/// Appends the `match-po` report of `report` to `out`: its heading, status, payout and
/// number of discrepancies.
void print_match_report(const ProcurementMatchReport& report, std::string& out);

/// Runs the one job of `cli` against `store`, appending its report to `out` (what a
/// failed job printed before it failed stays there). A command line without a
/// subcommand runs the status job.
JobOutcome dispatch(StoreState& store, Cli cli, std::string& out);

}  // namespace pos
