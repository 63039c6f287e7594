#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "lib/receipt_compiler.hpp"
#include "lib/store.hpp"

namespace pos {

/// The warehouse every checkout draws its stock from.
inline constexpr std::string_view CHECKOUT_WAREHOUSE = "WH-MAIN-01";
/// The fixed texts that checkout prints on every receipt.
inline constexpr std::string_view k_store_address =
    "Shop 14, Zenthoria Cyber Hub, New Delhi 110001";
inline constexpr std::string_view k_store_gstin = "07AAAAA0000A1Z5";
inline constexpr std::string_view k_receipt_footer = "Thank you for shopping Zenthoria!";

/// A completed sale; owns all its parts. `items` is the cart as given; `grand_total` is
/// `gst_total` + `subtotal` (INR, unrounded). `order_id` is "POS-ORD-" and the Unix time
/// of the sale in milliseconds; `timestamp` the RFC 3339 UTC time of the sale.
struct Order {
  std::string order_id;
  std::string terminal_id;
  std::string customer_name;
  std::vector<Product> items;
  std::string payment_mode;
  std::string timestamp;
  double subtotal = 0.0;
  double gst_total = 0.0;
  double grand_total = 0.0;
};

/// What a successful checkout hands back: the order and its compiled receipt.
struct CompletedSale {
  Order order;
  ReceiptBytes receipt;
};

/// The order numbers of one session that sells many times (the tool server): within
/// it every new number is strictly greater than the one before, so that no two
/// receipts share a number. Not thread-safe: one seller.
class OrderNumbers {
 public:
  /// The number of a sale at `now_millis` (Unix milliseconds): `now_millis` itself, or
  /// the last number plus one when the clock has not moved past it (two sales within a
  /// millisecond, or a clock set back).
  std::int64_t next(std::int64_t now_millis);

 private:
  std::optional<std::int64_t> m_last;
};

/// Sells `cart`: prices each line with its GST, draws each line's quantity from the
/// oldest lots of its SKU in CHECKOUT_WAREHOUSE, stamps the order from the UTC clock,
/// compiles the receipt for `paper` and adds the sale to the store's counters. All or
/// nothing: fails with "Cannot checkout empty cart", or with "FIFO inventory shortage
/// for {sku}: {message}" after putting back the stock drawn for earlier lines, and then
/// leaves `store` exactly as it was.
Result<CompletedSale> checkout(StoreState& store, std::string customer_name,
                               std::vector<Product> cart, std::string payment_mode,
                               PaperWidth paper);

/// The same sale within a session: the order number is "POS-ORD-" and
/// `numbers.next()` of the clock's Unix milliseconds, taken only when the sale succeeds.
Result<CompletedSale> checkout(StoreState& store, std::string customer_name,
                               std::vector<Product> cart, std::string payment_mode,
                               PaperWidth paper, OrderNumbers& numbers);

}  // namespace pos
