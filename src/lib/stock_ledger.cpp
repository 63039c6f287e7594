#include "lib/stock_ledger.hpp"

#include <utility>

#include "common/text_format.hpp"

namespace pos {
namespace {

// Runs every check of a draw before anything changes and returns the queue to draw
// from.
Result<LotQueue*> checked_queue(InventoryLedger& ledger, std::string_view warehouse,
                                std::string_view sku, double qty) {
  const auto found_warehouse = ledger.warehouses.find(warehouse);
  if (found_warehouse == ledger.warehouses.end()) return fail("Warehouse not found");
  const auto found_sku = found_warehouse->second.find(sku);
  if (found_sku == found_warehouse->second.end()) return fail("SKU not found in warehouse");
  LotQueue& queue = found_sku->second;

  // Starting from negative zero makes an emptied SKU report "-0.00", while any lot
  // (even one of +0 units) brings the sum to an ordinary value.
  double available = -0.0;
  for (const StockLot& lot : queue) available += lot.on_hand_qty;

  if (qty > available) {
    std::string message = "Insufficient stock: requested ";
    append_fixed(message, qty, 2);
    message += ", available ";
    append_fixed(message, available, 2);
    return fail(std::move(message));
  }
  return &queue;
}

// Draws from the oldest lot first: a lot that the remaining quantity covers is removed
// whole, and the first one it does not cover keeps the rest. `log` may be null.
void draw_oldest_first(LotQueue& queue, double qty, StockDrawLog* log) {
  double remaining = qty;
  while (remaining > 0 && !queue.empty()) {
    StockLot& front = queue.front();
    if (remaining >= front.on_hand_qty) {
      remaining -= front.on_hand_qty;
      if (log != nullptr) log->steps.push_back({&queue, std::move(front), 0.0});
      queue.pop_front();
    } else {
      if (log != nullptr) log->steps.push_back({&queue, std::nullopt, front.on_hand_qty});
      front.on_hand_qty -= remaining;
      return;
    }
  }
}

}  // namespace

void inward_stock(InventoryLedger& ledger, std::string_view warehouse, std::string_view sku,
                  std::string lot_id, double qty, double unit_cost, std::string received_at) {
  auto found_warehouse = ledger.warehouses.find(warehouse);
  if (found_warehouse == ledger.warehouses.end()) {
    found_warehouse = ledger.warehouses.emplace(std::string(warehouse), TextMap<LotQueue>{}).first;
  }
  TextMap<LotQueue>& skus = found_warehouse->second;
  auto found_sku = skus.find(sku);
  if (found_sku == skus.end()) found_sku = skus.emplace(std::string(sku), LotQueue{}).first;

  found_sku->second.push_back(StockLot{
      .lot_id = std::move(lot_id),
      .received_at = std::move(received_at),
      .unit_cost = unit_cost,
      .received_qty = qty,
      .on_hand_qty = qty,
  });
}

Result<void> consume_fifo(InventoryLedger& ledger, std::string_view warehouse, std::string_view sku,
                          double qty) {
  auto queue = checked_queue(ledger, warehouse, sku, qty);
  if (!queue) return fail(queue.error());
  draw_oldest_first(**queue, qty, nullptr);
  return {};
}

Result<void> consume_fifo(InventoryLedger& ledger, std::string_view warehouse, std::string_view sku,
                          double qty, StockDrawLog& log) {
  auto queue = checked_queue(ledger, warehouse, sku, qty);
  if (!queue) return fail(queue.error());
  draw_oldest_first(**queue, qty, &log);
  return {};
}

void roll_back_draws(StockDrawLog& log) {
  // Newest change first: a lot drawn down in part and later removed is pushed back to
  // the front before its earlier quantity is restored.
  for (std::size_t i = log.steps.size(); i-- > 0;) {
    StockDrawStep& step = log.steps[i];
    if (step.removed_lot) {
      step.queue->push_front(std::move(*step.removed_lot));
    } else {
      step.queue->front().on_hand_qty = step.previous_on_hand;
    }
  }
  log.steps.clear();
}

}  // namespace pos
