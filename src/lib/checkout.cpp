#include "lib/checkout.hpp"

#include <chrono>
#include <utility>

#include "common/text_format.hpp"

namespace pos {
namespace {

/// The sale itself; the order number comes from the clock, through `numbers` when the
/// sale belongs to a session.
Result<CompletedSale> sell(StoreState& store, std::string customer_name, std::vector<Product> cart,
                           std::string payment_mode, PaperWidth paper, OrderNumbers* numbers) {
  if (cart.empty()) return fail("Cannot checkout empty cart");

  Receipt receipt;
  receipt.lines.reserve(cart.size());
  double subtotal = 0.0;
  double gst_total = 0.0;
  // Every draw is logged so that a later line's failure can put the earlier lines'
  // stock back: a sale either happens whole or leaves the store untouched.
  StockDrawLog draws;

  for (const Product& line : cart) {
    const double base = line.unit_price * line.quantity;
    const double tax = (line.gst_rate / 100.0) * base;
    receipt.lines.push_back(ReceiptLine{
        .name = line.name,
        .quantity = line.quantity,
        .unit_price = line.unit_price,
        .line_total = base + tax,
    });
    auto drawn = consume_fifo(store.inventory, CHECKOUT_WAREHOUSE, line.sku, line.quantity, draws);
    if (!drawn) {
      roll_back_draws(draws);
      return fail("FIFO inventory shortage for " + line.sku + ": " + drawn.error());
    }
    subtotal += base;
    gst_total += tax;
  }

  Order order;
  const std::int64_t now_millis = unix_millis(std::chrono::system_clock::now());
  order.order_id =
      "POS-ORD-" + std::to_string(numbers != nullptr ? numbers->next(now_millis) : now_millis);
  order.terminal_id = store.terminal_id;
  order.customer_name = std::move(customer_name);
  order.items = std::move(cart);
  order.payment_mode = std::move(payment_mode);
  order.timestamp = format_rfc3339(std::chrono::system_clock::now());
  order.subtotal = subtotal;
  order.gst_total = gst_total;
  order.grand_total = gst_total + subtotal;

  receipt.store_name = store.store_name;
  receipt.store_address = k_store_address;
  receipt.store_gstin = k_store_gstin;
  receipt.order_id = order.order_id;
  receipt.timestamp = order.timestamp;
  receipt.footer = k_receipt_footer;
  receipt.subtotal = order.subtotal;
  receipt.gst_total = order.gst_total;
  receipt.grand_total = order.grand_total;
  ReceiptBytes bytes = compile_receipt(receipt, paper);

  // Booked only now that nothing can fail any more.
  store.transactions_completed += 1;
  store.total_revenue += order.grand_total;
  return CompletedSale{std::move(order), std::move(bytes)};
}

}  // namespace

std::int64_t OrderNumbers::next(std::int64_t now_millis) {
  const std::int64_t number = m_last && now_millis <= *m_last ? *m_last + 1 : now_millis;
  m_last = number;
  return number;
}

Result<CompletedSale> checkout(StoreState& store, std::string customer_name,
                               std::vector<Product> cart, std::string payment_mode,
                               PaperWidth paper) {
  return sell(store, std::move(customer_name), std::move(cart), std::move(payment_mode), paper,
              nullptr);
}

Result<CompletedSale> checkout(StoreState& store, std::string customer_name,
                               std::vector<Product> cart, std::string payment_mode,
                               PaperWidth paper, OrderNumbers& numbers) {
  return sell(store, std::move(customer_name), std::move(cart), std::move(payment_mode), paper,
              &numbers);
}

}  // namespace pos
