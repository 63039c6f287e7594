#include "lib/checkout.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/text_format.hpp"

namespace pos {
namespace {

constexpr char k_basmati[] = "SKU-BASMATI-5KG";
constexpr char k_oil[] = "SKU-MUSTARD-OIL-1L";
constexpr char k_tea[] = "SKU-ORGANIC-TEA-500G";

const Product k_basmati_product{
    k_basmati, "Royal Heritage Basmati Rice 5kg", "8901030383458", 650.0, 1.0, 5.0};
const Product k_oil_product{k_oil, "Cold Pressed Pure Mustard Oil 1L", "8901234567897", 185.0, 1.0,
                            5.0};
const Product k_tea_product{
    k_tea, "Darjeeling Premium Organic Tea 500g", "8902030405068", 320.0, 1.0, 12.0};

// A store like the demonstration one: three products, each with one lot of 100 units
// at three quarters of its price in the checkout warehouse.
StoreState seeded_store() {
  StoreState store;
  store.terminal_id = "TERM-DELHI-HQ";
  store.store_name = "Kestravon Zenthoria Mart";
  for (const Product& product : {k_basmati_product, k_oil_product, k_tea_product}) {
    inward_stock(store.inventory, CHECKOUT_WAREHOUSE, product.sku, "BATCH-2026-A1", 100.0,
                 product.unit_price * 0.75, "2026-01-01T00:00:00+00:00");
    insert_product(store, product);
  }
  return store;
}

Product line(const Product& product, double quantity) {
  Product copy = product;
  copy.quantity = quantity;
  return copy;
}

// Every lot of one SKU in the checkout warehouse, front first.
using LotFields = std::tuple<std::string, double, double, double>;
std::vector<LotFields> lots_of(const StoreState& store, const std::string& sku) {
  std::vector<LotFields> fields;
  for (const StockLot& lot :
       store.inventory.warehouses.at(std::string(CHECKOUT_WAREHOUSE)).at(sku)) {
    fields.emplace_back(lot.lot_id, lot.unit_cost, lot.received_qty, lot.on_hand_qty);
  }
  return fields;
}

double on_hand(const StoreState& store, const std::string& sku) {
  double total = 0.0;
  for (const auto& lot : lots_of(store, sku)) total += std::get<3>(lot);
  return total;
}

bool all_digits(const std::string& text) {
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return !text.empty();
}

TEST(CheckoutTest, SellsOneUnitOfBasmati) {
  StoreState store = seeded_store();
  const auto sale =
      checkout(store, "Chief Cashier", {line(k_basmati_product, 1.0)}, "CASH", PaperWidth::Mm80);
  ASSERT_TRUE(sale.has_value()) << sale.error();
  const Order& order = sale->order;

  EXPECT_EQ(order.subtotal, 650.0);
  EXPECT_EQ(order.gst_total, 32.5);
  EXPECT_EQ(order.grand_total, 682.5);
  EXPECT_EQ(order.terminal_id, "TERM-DELHI-HQ");
  EXPECT_EQ(order.customer_name, "Chief Cashier");
  EXPECT_EQ(order.payment_mode, "CASH");
  ASSERT_EQ(order.items.size(), 1u);  // the cart line itself, not a receipt line
  EXPECT_EQ(order.items[0].sku, k_basmati);
  EXPECT_EQ(order.items[0].barcode, "8901030383458");
  EXPECT_EQ(order.items[0].gst_rate, 5.0);

  // "POS-ORD-" and Unix milliseconds (13 digits for centuries to come).
  ASSERT_EQ(order.order_id.substr(0, 8), "POS-ORD-");
  EXPECT_EQ(order.order_id.size(), 21u);
  EXPECT_TRUE(all_digits(order.order_id.substr(8))) << order.order_id;
  // RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", an optional fraction, "+00:00".
  EXPECT_GE(order.timestamp.size(), 25u);
  EXPECT_EQ(order.timestamp.substr(10, 1), "T") << order.timestamp;
  EXPECT_TRUE(order.timestamp.ends_with("+00:00")) << order.timestamp;

  const ReceiptBytes& bytes = sale->receipt;
  EXPECT_EQ(bytes.size(), 411 + order.timestamp.size());
  EXPECT_NE(bytes.find("Receipt: " + order.order_id + " | " + order.timestamp + "\n"),
            std::string::npos);
  EXPECT_NE(bytes.find("1x Royal Heritage Basmati Rice 5kg 650.00 682.50\n"), std::string::npos);
  EXPECT_NE(bytes.find("Shop 14, Zenthoria Cyber Hub, New Delhi 110001\nGSTIN: 07AAAAA0000A1Z5\n"),
            std::string::npos);
  EXPECT_NE(bytes.find("\nThank you for shopping Zenthoria!\n\n\n\n"), std::string::npos);

  EXPECT_EQ(on_hand(store, k_basmati), 99.0);
  EXPECT_EQ(store.transactions_completed, 1u);
  EXPECT_EQ(store.total_revenue, 682.5);
}

TEST(CheckoutTest, PricesEachLineWithItsGst) {
  StoreState store = seeded_store();
  const auto sale = checkout(store, "Walk-in",
                             {line(k_tea_product, 1.0), line(k_oil_product, 1.0),
                              line(k_tea_product, 2.0), line(k_oil_product, 0.0)},
                             "UPI", PaperWidth::Mm58);
  ASSERT_TRUE(sale.has_value()) << sale.error();
  const Order& order = sale->order;
  EXPECT_DOUBLE_EQ(order.subtotal, 320.0 + 185.0 + 640.0);
  EXPECT_DOUBLE_EQ(order.gst_total, 38.4 + 9.25 + 76.8);
  EXPECT_EQ(order.grand_total, order.gst_total + order.subtotal);
  EXPECT_EQ(order.items.size(), 4u);

  // One receipt line per cart line, in cart order; two draws for the two tea lines.
  const std::string lines =
      "1x Darjeeling Premium Organic Tea 500g 320.00 358.40\n"
      "1x Cold Pressed Pure Mustard Oil 1L 185.00 194.25\n"
      "2x Darjeeling Premium Organic Tea 500g 320.00 716.80\n"
      "0x Cold Pressed Pure Mustard Oil 1L 185.00 0.00\n";
  EXPECT_NE(sale->receipt.find(lines), std::string::npos) << sale->receipt;
  EXPECT_EQ(on_hand(store, k_tea), 97.0);
  EXPECT_EQ(on_hand(store, k_oil), 99.0);
}

TEST(CheckoutTest, CountersAddUpOverCheckouts) {
  StoreState store = seeded_store();
  ASSERT_TRUE(checkout(store, "A", {line(k_basmati_product, 1.0)}, "CASH", PaperWidth::Mm80));
  ASSERT_TRUE(checkout(store, "B", {line(k_oil_product, 2.0)}, "UPI", PaperWidth::Mm58));
  EXPECT_EQ(store.transactions_completed, 2u);
  EXPECT_EQ(store.total_revenue, 682.5 + 388.5);
  EXPECT_EQ(on_hand(store, k_basmati), 99.0);
  EXPECT_EQ(on_hand(store, k_oil), 98.0);
}

// A failed checkout leaves every lot and both counters exactly as they were.
TEST(CheckoutTest, FailsAsAWhole) {
  struct Case {
    const char* name;
    std::vector<Product> cart;
    std::string message;
  };
  Product unknown = line(k_basmati_product, 1.0);
  unknown.sku = "SKU-UNKNOWN";
  const Case cases[] = {
      {"empty cart", {}, "Cannot checkout empty cart"},
      {"too much",
       {line(k_basmati_product, 150.0)},
       "FIFO inventory shortage for SKU-BASMATI-5KG: Insufficient stock: requested 150.00, "
       "available 100.00"},
      {"unknown SKU after a drawn line",
       {line(k_basmati_product, 1.0), unknown},
       "FIFO inventory shortage for SKU-UNKNOWN: SKU not found in warehouse"},
      // Lots used up and used in part by earlier lines, then a shortage.
      {"several draws",
       {line(k_oil_product, 120.0), line(k_basmati_product, 1.0), line(k_oil_product, 10.0),
        line(k_basmati_product, 99.5)},
       "FIFO inventory shortage for SKU-BASMATI-5KG: Insufficient stock: requested 99.50, "
       "available 99.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreState store = seeded_store();
    inward_stock(store.inventory, CHECKOUT_WAREHOUSE, k_oil, "LOT-2", 50.0, 130.0, "later");
    ASSERT_TRUE(checkout(store, "A", {line(k_tea_product, 1.0)}, "CASH", PaperWidth::Mm80));
    const auto basmati_before = lots_of(store, k_basmati);
    const auto oil_before = lots_of(store, k_oil);
    const double revenue_before = store.total_revenue;

    const auto sale = checkout(store, "B", c.cart, "CASH", PaperWidth::Mm80);
    ASSERT_FALSE(sale.has_value());
    EXPECT_EQ(sale.error(), c.message);
    EXPECT_EQ(lots_of(store, k_basmati), basmati_before);
    EXPECT_EQ(lots_of(store, k_oil), oil_before);
    EXPECT_EQ(store.transactions_completed, 1u);
    EXPECT_EQ(store.total_revenue, revenue_before);
  }
}

TEST(CheckoutTest, EmptyInventoryHasNoWarehouse) {
  StoreState store;
  insert_product(store, k_basmati_product);
  const auto sale = checkout(store, "A", {line(k_basmati_product, 1.0)}, "CASH", PaperWidth::Mm80);
  ASSERT_FALSE(sale.has_value());
  EXPECT_EQ(sale.error(), "FIFO inventory shortage for SKU-BASMATI-5KG: Warehouse not found");
  EXPECT_EQ(store.transactions_completed, 0u);
  EXPECT_EQ(store.total_revenue, 0.0);
}

// Within a session every number is greater than the one before: the clock's value when
// it has moved past the last number, the next millisecond otherwise.
TEST(CheckoutTest, OrderNumbersOfASession) {
  const struct {
    const char* name;
    std::vector<std::int64_t> clock;
    std::vector<std::int64_t> numbers;
  } cases[] = {
      {"the first sale takes the clock", {1767225600123}, {1767225600123}},
      {"a clock that moves on", {1000, 1001, 1500}, {1000, 1001, 1500}},
      {"sales within one millisecond", {1000, 1000, 1000, 1000}, {1000, 1001, 1002, 1003}},
      {"the clock catches up", {1000, 1000, 1000, 1001, 1005}, {1000, 1001, 1002, 1003, 1005}},
      {"a clock set back", {5000, 4000, 4999, 5002}, {5000, 5001, 5002, 5003}},
      {"the epoch and before", {-5, 0, 0}, {-5, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderNumbers numbers;
    std::vector<std::int64_t> given;
    for (const std::int64_t now : c.clock) given.push_back(numbers.next(now));
    EXPECT_EQ(given, c.numbers);
  }
}

std::int64_t order_number(const CompletedSale& sale) {
  return std::stoll(sale.order.order_id.substr(8));
}

TEST(CheckoutTest, QuickSalesOfASessionHaveDistinctGrowingNumbers) {
  StoreState store = seeded_store();
  OrderNumbers numbers;
  std::int64_t last = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::int64_t before = unix_millis(std::chrono::system_clock::now());
    const auto sale =
        checkout(store, "A", {line(k_tea_product, 1.0)}, "CASH", PaperWidth::Mm58, numbers);
    ASSERT_TRUE(sale.has_value()) << sale.error();
    ASSERT_EQ(sale->order.order_id.size(), 21u);
    EXPECT_GE(order_number(*sale), before);
    EXPECT_GT(order_number(*sale), last);
    last = order_number(*sale);
  }
  EXPECT_EQ(store.transactions_completed, 20u);
}

TEST(CheckoutTest, AFailedSaleTakesNoNumber) {
  StoreState store = seeded_store();
  OrderNumbers numbers;
  // A number far ahead of the clock: every later sale takes the next one.
  constexpr std::int64_t k_ahead = 4102444800000;  // 2100-01-01T00:00:00Z
  ASSERT_EQ(numbers.next(k_ahead), k_ahead);
  const auto first =
      checkout(store, "A", {line(k_basmati_product, 1.0)}, "CASH", PaperWidth::Mm80, numbers);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->order.order_id, "POS-ORD-4102444800001");
  EXPECT_FALSE(
      checkout(store, "A", {line(k_basmati_product, 500.0)}, "CASH", PaperWidth::Mm80, numbers));
  const auto second =
      checkout(store, "A", {line(k_basmati_product, 1.0)}, "CASH", PaperWidth::Mm80, numbers);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->order.order_id, "POS-ORD-4102444800002");
}

// Outside a session the number is the clock's alone, as the terminal's own sale shows it.
TEST(CheckoutTest, ATerminalSaleTakesTheClock) {
  StoreState store = seeded_store();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::int64_t before = unix_millis(std::chrono::system_clock::now());
    const auto sale = checkout(store, "A", {line(k_oil_product, 1.0)}, "CASH", PaperWidth::Mm80);
    const std::int64_t after = unix_millis(std::chrono::system_clock::now());
    ASSERT_TRUE(sale.has_value());
    EXPECT_GE(order_number(*sale), before);
    EXPECT_LE(order_number(*sale), after);
  }
}

}  // namespace
}  // namespace pos
