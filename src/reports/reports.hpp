#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/checkout.hpp"
#include "lib/procurement_match.hpp"
#include "lib/stock_valuation.hpp"
#include "lib/store.hpp"
#include "pos/barcode_sku_quick_scanner.hpp"

// The reports of the terminal's jobs, each appended to a text: the terminal prints them,
// and the tool server returns them beside its structured results.

namespace pos {

/// The rule line that frames the reports: 80 equals signs.
inline constexpr std::string_view k_rule_line =
    "================================================================================";

/// Appends the status report of `status` to `out`.
void append_status_report(const TerminalStatus& status, std::string& out);

/// Appends the `scan` report of `barcode` to `out`: the outcome of its validation `scan`
/// and, when the catalog holds the barcode, its `product` (nullptr when it does not).
void append_scan_report(std::string_view barcode, const Result<BarcodeScan>& scan,
                        const Product* product, std::string& out);

/// Appends the heading of the `print` report for a paper `width` in millimetres, the
/// number as given.
void append_receipt_heading(std::uint32_t width, std::string& out);

/// Appends the rest of the `print` report of `sale`: its order number and total, the size
/// and first 16 bytes of its receipt, and the cash drawer line.
void append_receipt_summary(const CompletedSale& sale, std::string& out);

/// "No active inventory found for {sku} in {warehouse}.": what `valuation` reports when
/// the ledger holds no lots of `sku` in `warehouse`.
std::string no_inventory_text(std::string_view warehouse, std::string_view sku);

/// Appends the `valuation` report of `sku` in `warehouse` to `out`: the figures of
/// `report`, or the no-inventory line when there is none.
void append_valuation_report(std::string_view warehouse, std::string_view sku,
                             const std::optional<StockValuationReport>& report, std::string& out);

/// Appends the `match-po` report of `report` to `out`: its heading, status, payout and
/// number of discrepancies.
void append_match_report(const ProcurementMatchReport& report, std::string& out);

}  // namespace pos
