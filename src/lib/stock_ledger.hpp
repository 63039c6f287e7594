#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "lib/text_map.hpp"

namespace pos {

/// One received lot of one SKU in one warehouse. `received_qty` never changes;
/// `on_hand_qty` starts equal to it and only FIFO draws lower it.
struct StockLot {
  std::string lot_id;
  std::string received_at;
  double unit_cost = 0.0;
  double received_qty = 0.0;
  double on_hand_qty = 0.0;
};

/// The lots of one SKU in one warehouse, oldest at the front.
using LotQueue = std::deque<StockLot>;

/// Warehouse ID -> SKU -> FIFO queue of lots. Keys compare as exact bytes. Warehouse
/// and SKU entries are created by the first lot that names them and never removed; a
/// SKU whose lots are all used up keeps an empty queue. Not thread-safe: one owner.
struct InventoryLedger {
  TextMap<TextMap<LotQueue>> warehouses;
};

/// Appends a lot (with `on_hand_qty` = `received_qty` = `qty`) at the back of the
/// queue of `sku` in `warehouse`, creating either entry. Stores every value as given.
void inward_stock(InventoryLedger& ledger, std::string_view warehouse, std::string_view sku,
                  std::string lot_id, double qty, double unit_cost, std::string received_at);

/// Draws `qty` from the oldest lots of `sku` in `warehouse`, removing each lot it uses
/// up. Fails with "Warehouse not found", "SKU not found in warehouse" or "Insufficient
/// stock: requested {qty:.2}, available {available:.2}"; every check is made before
/// anything changes, so a failed call leaves the ledger as it was.
Result<void> consume_fifo(InventoryLedger& ledger, std::string_view warehouse, std::string_view sku,
                          double qty);

/// One change made by a FIFO draw: a lot taken off the front of `queue`, or the
/// previous `on_hand_qty` of the front lot that the draw used only in part.
struct StockDrawStep {
  LotQueue* queue = nullptr;
  std::optional<StockLot> removed_lot;  ///< set when the lot was used up and removed
  double previous_on_hand = 0.0;        ///< used when `removed_lot` is empty
};

/// Undo log of the draws of one transaction, oldest change first. It points into the
/// ledger's queues, so it stays valid only while those queues are changed by nothing
/// but the draws it records.
struct StockDrawLog {
  std::vector<StockDrawStep> steps;
};

/// As `consume_fifo` above, and records in `log` what the draw changed (only the lots it
/// touches, never a whole queue). A failed call records nothing.
Result<void> consume_fifo(InventoryLedger& ledger, std::string_view warehouse, std::string_view sku,
                          double qty, StockDrawLog& log);

/// Puts back everything recorded in `log`, newest change first, so the queues hold the
/// same lots in the same order with the same quantities as before the first recorded
/// draw; then empties `log`.
void roll_back_draws(StockDrawLog& log);

}  // namespace pos
