// The five tools called directly against a demonstration store: results, their
// conformance to the output schemas, the defaults the schemas announce, and failures.

#include "mcp/tools.hpp"

#include <gtest/gtest.h>

#include "demo/demo_store.hpp"
#include "lib/stock_valuation.hpp"
#include "mcp/json_schema.hpp"
#include "receipt_preview/escpos_render.hpp"
#include "receipt_preview/paper_picture.hpp"
#include "reports/reports.hpp"

namespace pos::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const ordered_json& definition(std::string_view name) {
  for (const auto& tool : tool_definitions()) {
    if (tool.at("name") == name) return tool;
  }
  ADD_FAILURE() << "no tool " << name;
  static const ordered_json none;
  return none;
}

/// Calls `name` with `arguments` (JSON text) and checks a successful result against the
/// tool's output schema.
ToolResult call(StoreState& store, std::string_view name, const char* arguments) {
  // One series of order numbers for the sales of every test: it only grows.
  static OrderNumbers order_numbers;
  ToolResult result = call_tool(store, order_numbers, name, json::parse(arguments));
  if (!result.is_error) {
    const auto problem = check_against_schema(definition(name).at("outputSchema"),
                                              json::parse(result.structured.dump()), "");
    EXPECT_EQ(problem, std::nullopt) << name << " " << arguments;
  } else {
    EXPECT_TRUE(result.structured.is_null());
  }
  return result;
}

double on_hand(const StoreState& store, std::string_view sku) {
  return fifo_valuation(store.inventory, k_demo_warehouse, sku)->total_on_hand_qty;
}

TEST(ToolsTest, ToolsInTheOrderTheTerminalAnnounces) {
  std::vector<std::string> names;
  for (const auto& tool : tool_definitions()) {
    names.push_back(tool.at("name"));
    for (const char* member : {"title", "description", "inputSchema", "outputSchema"}) {
      EXPECT_TRUE(tool.contains(member)) << names.back() << " " << member;
    }
    EXPECT_EQ(tool.at("inputSchema").at("type"), "object");
    EXPECT_EQ(tool.at("outputSchema").at("type"), "object");
    EXPECT_TRUE(is_tool(names.back()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"status", "scan_barcode", "checkout",
                                             "stock_valuation", "match_procurement"}));
  EXPECT_FALSE(is_tool("Status"));
}

TEST(ToolsTest, ResultsCarryTheTerminalsReports) {
  StoreState store = build_demo_store();
  std::string status_report;
  append_status_report(terminal_status(store), status_report);
  const ToolResult status = call(store, "status", "{}");
  EXPECT_EQ(status.text, status_report);
  EXPECT_EQ(status.structured.dump(),
            R"({"terminal_id":"TERM-DELHI-HQ","store_name":"Kestravon Zenthoria Mart",)"
            R"j("active_cashier":"Chief Cashier (Zenthoria)","air_gap_mode":true,)j"
            R"("escpos_printer_ready":true,"barcode_scanner_armed":true,)"
            R"("transactions_completed":0,"total_revenue":0.0})");

  const ToolResult scan = call(store, "scan_barcode", R"({"barcode": "8901030383458"})");
  EXPECT_EQ(scan.text,
            "\n🔍 Scanning Barcode: 8901030383458\n"
            " Result: VALID ✅\n"
            " Country of Origin: India (GS1 India)\n"
            " SKU Associated   : SKU-BASMATI-5KG\n"
            " Product Name     : Royal Heritage Basmati Rice 5kg\n"
            " Unit Price       : INR 650.00\n"
            " Applicable GST   : 5.0%\n");

  const ToolResult match = call(store, "match_procurement", "{}");
  EXPECT_EQ(match.text,
            "\n⚖️ Executing 3-Way Procurement Reconciliation (PO vs GRN vs Vendor Bill)...\n"
            " Match Status    : PERFECT 3-WAY MATCH ✅\n"
            " Approved Payout : INR 28000.00\n"
            " Discrepancies   : 0\n");
  EXPECT_EQ(match.structured.dump(),
            R"({"po_id":"PO-9001","grn_id":"GRN-9001","bill_id":"BILL-9001",)"
            R"("is_approved_for_payment":true,"approved_payout":28000.0,"discrepancies":[]})");
}

TEST(ToolsTest, ScanResults) {
  StoreState store = build_demo_store();
  const struct {
    const char* barcode;
    const char* structured;
  } cases[] = {
      {" 8901030383458\t", R"({"code":"8901030383458","symbology":"Ean13","is_valid":true,)"
                           R"j("country_of_origin":"India (GS1 India)"})j"},
      {"4006381333931", R"({"code":"4006381333931","symbology":"Ean13","is_valid":true,)"
                        R"("country_of_origin":"International"})"},
      {"96385074", R"({"code":"96385074","symbology":"Ean8","is_valid":true})"},
      {"ABC-123", R"({"code":"ABC-123","symbology":"Other","is_valid":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.barcode);
    const ToolResult result =
        call(store, "scan_barcode", json{{"barcode", c.barcode}}.dump().c_str());
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(result.structured.dump(), c.structured);
  }
}

TEST(ToolsTest, FailuresAreErrorResultsWithTheSystemsMessage) {
  const struct {
    const char* tool;
    const char* arguments;
    const char* message;
  } cases[] = {
      {"scan_barcode", R"({"barcode": "8901234567897"})",
       "Invalid barcode checksum: 8901234567897"},
      {"scan_barcode", R"({"barcode": "   "})", "Invalid barcode checksum:    "},
      {"scan_barcode", R"({})", "Invalid arguments: barcode is required"},
      {"scan_barcode", R"({"barcode": 8901030383458})",
       "Invalid arguments: barcode must be a string"},
      {"status", R"({"verbose": true})", "Invalid arguments: verbose is not a known argument"},
      {"checkout", R"({"items": []})", "Cannot checkout empty cart"},
      {"checkout", R"({"items": [{"barcode": " 8901030383458"}]})",
       "SKU not found for barcode:  8901030383458"},
      {"checkout", R"({"items": [{"barcode": "8901030383458", "quantity": 150}]})",
       "FIFO inventory shortage for SKU-BASMATI-5KG: Insufficient stock: requested 150.00, "
       "available 100.00"},
      // Products are sold by the unit: a fraction would be charged but printed rounded.
      {"checkout", R"({"items": [{"barcode": "8901030383458", "quantity": 1.5}]})",
       "Invalid arguments: items[0].quantity must be an integer"},
      {"checkout", R"({"items": [{"barcode": "8901030383458", "quantity": 0.5}]})",
       "Invalid arguments: items[0].quantity must be an integer"},
      {"checkout",
       R"({"items": [{"barcode": "8901030383458"}, {"barcode": "8902030405068", "quantity": 0}]})",
       "Invalid arguments: items[1].quantity must be at least 1"},
      {"checkout", R"({"items": [{"barcode": "8901030383458", "quantity": -2}]})",
       "Invalid arguments: items[0].quantity must be at least 1"},
      {"checkout", R"({"items": [{"barcode": "8901030383458", "quantity": "2"}]})",
       "Invalid arguments: items[0].quantity must be an integer"},
      {"checkout", R"({"items": [{"barcode": "8901030383458"}], "paper_width": 57})",
       "Invalid arguments: paper_width must be one of 58, 80"},
      {"stock_valuation", R"({"sku": "SKU-UNKNOWN"})",
       "No active inventory found for SKU-UNKNOWN in WH-MAIN-01."},
      {"stock_valuation", R"({"warehouse": "WH-EAST-02"})",
       "No active inventory found for SKU-BASMATI-5KG in WH-EAST-02."},
      {"match_procurement", R"({"bill_lines": [{"sku": "X", "billed_qty": 1}]})",
       "Invalid arguments: bill_lines[0].unit_price is required"},
      // A negative quantity or price would be approved as a negative payout.
      {"match_procurement",
       R"({"bill_lines": [{"sku": "SKU-OIL-1L", "billed_qty": -1000, "unit_price": 140}]})",
       "Invalid arguments: bill_lines[0].billed_qty must be at least 0"},
      {"match_procurement",
       R"({"bill_lines": [{"sku": "SKU-OIL-1L", "billed_qty": 200, "unit_price": -140}]})",
       "Invalid arguments: bill_lines[0].unit_price must be at least 0"},
      {"match_procurement",
       R"({"po_lines": [{"sku": "A", "unit_price": 1}, {"sku": "B", "unit_price": -0.01}]})",
       "Invalid arguments: po_lines[1].unit_price must be at least 0"},
      {"match_procurement", R"({"po_lines": [{"sku": "A", "ordered_qty": -1, "unit_price": 1}]})",
       "Invalid arguments: po_lines[0].ordered_qty must be at least 0"},
      {"match_procurement", R"({"grn_lines": [{"sku": "A", "accepted_qty": -200}]})",
       "Invalid arguments: grn_lines[0].accepted_qty must be at least 0"},
      {"match_procurement",
       R"({"grn_lines": [{"sku": "A", "received_qty": -1, "accepted_qty": 0}]})",
       "Invalid arguments: grn_lines[0].received_qty must be at least 0"},
      {"match_procurement",
       R"({"grn_lines": [{"sku": "A", "accepted_qty": 1, "rejected_qty": -1}]})",
       "Invalid arguments: grn_lines[0].rejected_qty must be at least 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    StoreState store = build_demo_store();
    const ToolResult result = call(store, c.tool, c.arguments);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.text, c.message);
    EXPECT_EQ(store.transactions_completed, 0u);
    EXPECT_EQ(on_hand(store, k_demo_sku), 100.0);
  }
}

TEST(ToolsTest, CheckoutSellsAllOrNothing) {
  StoreState store = build_demo_store();
  // The second line fails: the first one's stock is put back and nothing is counted.
  for (
      const char* arguments :
      {R"({"items": [{"barcode": "8901030383458"}, {"barcode": "0000000000000"}]})",
       R"({"items": [{"barcode": "8901030383458"}, {"barcode": "8902030405068", "quantity": 101}]})"}) {
    SCOPED_TRACE(arguments);
    EXPECT_TRUE(call(store, "checkout", arguments).is_error);
    EXPECT_EQ(on_hand(store, k_demo_sku), 100.0);
    EXPECT_EQ(on_hand(store, "SKU-ORGANIC-TEA-500G"), 100.0);
    EXPECT_EQ(store.transactions_completed, 0u);
  }

  // A whole number written with a fraction is a whole number.
  const ToolResult sale = call(store, "checkout",
                               R"({"items": [{"barcode": "8901030383458", "quantity": 2.0},)"
                               R"( {"barcode": "8902030405068"}], "customer_name": "Tamsin Orlow",)"
                               R"( "payment_mode": "UPI", "paper_width": 58})");
  ASSERT_FALSE(sale.is_error) << sale.text;
  // The receipt's picture: a PNG of the paper that 58 mm printing leaves, its 384 dots
  // in a margin, with a border for the paper's edge (IHDR's width), in a palette.
  const int picture_width = paper_dots(PaperWidth::Mm58) + 2 * (k_paper_margin + k_picture_border);
  EXPECT_EQ(sale.picture_png.substr(0, 20), std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0", 18) +
                                                static_cast<char>(picture_width >> 8) +
                                                static_cast<char>(picture_width & 0xFF));
  EXPECT_EQ(sale.picture_png.substr(24, 2), "\x02\x03");
  const ordered_json& order = sale.structured.at("order");
  EXPECT_EQ(order.at("customer_name"), "Tamsin Orlow");
  EXPECT_EQ(order.at("payment_mode"), "UPI");
  EXPECT_EQ(order.at("terminal_id"), "TERM-DELHI-HQ");
  EXPECT_EQ(order.at("items").size(), 2u);
  EXPECT_EQ(order.at("items")[0].at("quantity"), 2.0);
  // Summed line by line as checkout does, the rate divided by 100 first.
  const double gst_total = 5.0 / 100 * 1300.0 + 12.0 / 100 * 320.0;
  EXPECT_EQ(order.at("subtotal"), 1620.0);
  EXPECT_EQ(order.at("gst_total"), gst_total);
  EXPECT_EQ(order.at("grand_total"), gst_total + 1620.0);
  EXPECT_EQ(order.at("order_id").get<std::string>().rfind("POS-ORD-", 0), 0u);
  const ordered_json& receipt = sale.structured.at("receipt");
  EXPECT_EQ(receipt.at("paper_width"), 58);
  const auto size = receipt.at("size").get<std::size_t>();
  const auto& base64 = receipt.at("base64").get_ref<const std::string&>();
  EXPECT_EQ(base64.size(), (size + 2) / 3 * 4);
  // ESC @, ESC a 1, GS ! 0x11, ESC E 1, then the store name.
  EXPECT_EQ(base64.substr(0, 16), "G0AbYQEdIREbRQFL");
  EXPECT_EQ(sale.text.substr(0, sale.text.find('\n', 1) + 1),
            "\n🖨️ Compiling ESC/POS Thermal Receipt for 58mm...\n");
  EXPECT_NE(sale.text.find(" Total Amount      : INR 1723.40\n Raw ESC/POS Bytes : " +
                           std::to_string(size) + " bytes generated in <2ms\n"),
            std::string::npos);

  // The sale shows in the session's later results.
  EXPECT_EQ(on_hand(store, k_demo_sku), 98.0);
  const ToolResult valuation = call(store, "stock_valuation", "{}");
  EXPECT_EQ(valuation.structured.at("total_on_hand_qty"), 98.0);
  EXPECT_EQ(valuation.structured.at("total_value"), 98 * 487.5);
  EXPECT_EQ(valuation.structured.at("lots")[0].at("lot_id"), "BATCH-2026-A1");
  EXPECT_EQ(valuation.structured.at("lots")[0].at("received_qty"), 100.0);
  EXPECT_EQ(valuation.text,
            "\n📊 Querying FIFO Stock Valuation for SKU-BASMATI-5KG in WH-MAIN-01...\n"
            " Total Quantity on Hand : 98\n"
            " Total Valuation Value  : INR 47775.00\n"
            " Weighted Avg Unit Cost : INR 487.50\n"
            " Active Lots Count      : 1\n");
  const ToolResult status = call(store, "status", "{}");
  EXPECT_EQ(status.structured.at("transactions_completed"), 1);
  EXPECT_EQ(status.structured.at("total_revenue"), gst_total + 1620.0);
}

TEST(ToolsTest, DefaultsAreTheOnesTheSchemasAnnounce) {
  StoreState store = build_demo_store();
  const ordered_json& checkout_input = definition("checkout").at("inputSchema").at("properties");
  const ToolResult sale = call(store, "checkout", R"({"items": [{"barcode": "8901030383458"}]})");
  ASSERT_FALSE(sale.is_error);
  EXPECT_EQ(sale.structured.at("order").at("customer_name"),
            checkout_input.at("customer_name").at("default"));
  EXPECT_EQ(sale.structured.at("order").at("payment_mode"),
            checkout_input.at("payment_mode").at("default"));
  EXPECT_EQ(sale.structured.at("receipt").at("paper_width"),
            checkout_input.at("paper_width").at("default"));
  EXPECT_EQ(sale.structured.at("order").at("items")[0].at("quantity"),
            checkout_input.at("items").at("items").at("properties").at("quantity").at("default"));

  // Left-out arguments give the same result as their announced defaults given.
  for (const char* tool : {"stock_valuation", "match_procurement"}) {
    SCOPED_TRACE(tool);
    json all = json::object();
    for (const auto& [name, property] :
         definition(tool).at("inputSchema").at("properties").items()) {
      if (property.contains("default")) all[name] = json::parse(property.at("default").dump());
    }
    EXPECT_EQ(call(store, tool, "{}").structured, call(store, tool, all.dump().c_str()).structured);
  }
  const ordered_json& valuation = definition("stock_valuation").at("inputSchema").at("properties");
  EXPECT_EQ(valuation.at("warehouse").at("default"), k_demo_warehouse);
  EXPECT_EQ(valuation.at("sku").at("default"), k_demo_sku);
}

TEST(ToolsTest, MatchWithGivenDocuments) {
  const struct {
    const char* arguments;
    const char* structured;
  } cases[] = {
      {R"({"bill_lines": [{"sku": "SKU-OIL-1L", "billed_qty": 210, "unit_price": 150}]})",
       R"({"po_id":"PO-9001","grn_id":"GRN-9001","bill_id":"BILL-9001",)"
       R"("is_approved_for_payment":false,"approved_payout":28000.0,"discrepancies":[)"
       R"({"kind":"PriceVariance","expected_x100":14000,"actual_x100":15000},)"
       R"({"kind":"QuantityVariance","expected_x100":20000,"actual_x100":21000}]})"},
      {R"({"po_id": "PO-1", "grn_id": "GRN-1", "bill_id": "BILL-1",)"
       R"( "po_lines": [{"sku": "A", "unit_price": 10}],)"
       R"( "grn_lines": [{"sku": "A", "accepted_qty": 5}],)"
       R"( "bill_lines": [{"sku": "A", "billed_qty": 5, "unit_price": 10},)"
       R"( {"sku": "B", "billed_qty": 1, "unit_price": 1}]})",
       R"({"po_id":"PO-1","grn_id":"GRN-1","bill_id":"BILL-1",)"
       R"("is_approved_for_payment":false,"approved_payout":50.0,"discrepancies":[)"
       R"({"kind":"MissingLine"}]})"},
      // Documents that agree are approved, with lines of nothing at no price among them.
      {R"({"po_id": "PO-2", "grn_id": "GRN-2", "bill_id": "BILL-2",)"
       R"( "po_lines": [{"sku": "A", "ordered_qty": 10, "unit_price": 12.5},)"
       R"( {"sku": "B", "unit_price": 0}],)"
       R"( "grn_lines": [{"sku": "A", "received_qty": 10, "accepted_qty": 8, "rejected_qty": 2},)"
       R"( {"sku": "B", "accepted_qty": 0}],)"
       R"( "bill_lines": [{"sku": "A", "billed_qty": 8, "unit_price": 12.5},)"
       R"( {"sku": "B", "billed_qty": 0, "unit_price": 0}]})",
       R"({"po_id":"PO-2","grn_id":"GRN-2","bill_id":"BILL-2",)"
       R"("is_approved_for_payment":true,"approved_payout":100.0,"discrepancies":[]})"},
      {R"({"bill_lines": []})",
       R"({"po_id":"PO-9001","grn_id":"GRN-9001","bill_id":"BILL-9001",)"
       R"("is_approved_for_payment":true,"approved_payout":0.0,"discrepancies":[]})"},
      // A payout beyond the range of a double has no JSON number: null.
      {R"({"po_lines": [{"sku": "A", "unit_price": 1e300}],)"
       R"( "grn_lines": [{"sku": "A", "accepted_qty": 1e300}],)"
       R"( "bill_lines": [{"sku": "A", "billed_qty": 1e300, "unit_price": 1e300}]})",
       R"({"po_id":"PO-9001","grn_id":"GRN-9001","bill_id":"BILL-9001",)"
       R"("is_approved_for_payment":true,"approved_payout":null,"discrepancies":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    StoreState store = build_demo_store();
    const ToolResult result = call(store, "match_procurement", c.arguments);
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(result.structured.dump(), c.structured);
  }
}

}  // namespace
}  // namespace pos::mcp
