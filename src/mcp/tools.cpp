#include "mcp/tools.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/tool_server_identity.hpp"
#include "demo/demo_store.hpp"
#include "lib/checkout.hpp"
#include "lib/procurement_match.hpp"
#include "lib/stock_valuation.hpp"
#include "mcp/base64.hpp"
#include "mcp/json_schema.hpp"
#include "pos/barcode_sku_quick_scanner.hpp"
#include "receipt_preview/escpos_render.hpp"
#include "receipt_preview/paper_picture.hpp"
#include "receipt_preview/png_writer.hpp"
#include "reports/reports.hpp"

namespace pos::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

/// The arguments of one call (or one element of an array argument) beside the schema
/// they conform to, whose `default` values stand in for the ones left out.
struct Arguments {
  const json& values;
  const ordered_json& schema;

  /// The text or number argument `name`, or its default when it was left out (an
  /// argument without a default is a required one, so it is there).
  std::string text(const char* name) const {
    const auto given = values.find(name);
    return given != values.end() ? given->get<std::string>()
                                 : default_value(name).get<std::string>();
  }
  double number(const char* name) const {
    const auto given = values.find(name);
    return given != values.end() ? given->get<double>() : default_value(name).get<double>();
  }
  const ordered_json& default_value(const char* name) const {
    return schema.at("properties").at(name).at("default");
  }
  bool has(const char* name) const { return values.contains(name); }
  Arguments element(const char* array_name, std::size_t index) const {
    return {values.at(array_name)[index], schema.at("properties").at(array_name).at("items")};
  }
};

ToolResult failure(std::string message) { return {true, std::move(message), nullptr, {}}; }

/// A money amount or quantity; JSON has no infinities, so one that overflowed is null.
ordered_json number(double value) {
  return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr);
}

ordered_json product_json(const Product& product) {
  ordered_json out = ordered_json::object();
  out["sku"] = product.sku;
  out["name"] = product.name;
  out["barcode"] = product.barcode;
  out["unit_price"] = number(product.unit_price);
  out["quantity"] = number(product.quantity);
  out["gst_rate"] = number(product.gst_rate);
  return out;
}

std::string_view symbology_name(Symbology symbology) {
  switch (symbology) {
    case Symbology::Ean13:
      return "Ean13";
    case Symbology::Ean8:
      return "Ean8";
    case Symbology::Other:
      return "Other";
  }
  return "Other";
}

std::string_view discrepancy_name(DiscrepancyKind kind) {
  switch (kind) {
    case DiscrepancyKind::PriceVariance:
      return "PriceVariance";
    case DiscrepancyKind::QuantityVariance:
      return "QuantityVariance";
    case DiscrepancyKind::MissingLine:
      return "MissingLine";
  }
  return "MissingLine";
}

ToolResult status_tool(StoreState& store, OrderNumbers&, const Arguments&) {
  const TerminalStatus status = terminal_status(store);
  ToolResult result;
  append_status_report(status, result.text);
  ordered_json& out = result.structured;
  out["terminal_id"] = status.terminal_id;
  out["store_name"] = status.store_name;
  out["active_cashier"] = status.active_cashier;
  out["air_gap_mode"] = status.air_gap_mode;
  out["escpos_printer_ready"] = status.escpos_printer_ready;
  out["barcode_scanner_armed"] = status.barcode_scanner_armed;
  out["transactions_completed"] = status.transactions_completed;
  out["total_revenue"] = number(status.total_revenue);
  return result;
}

ToolResult scan_barcode_tool(StoreState& store, OrderNumbers&, const Arguments& arguments) {
  const std::string barcode = arguments.text("barcode");
  const auto scan = validate_barcode(barcode);
  if (!scan) return failure(scan.error());
  // As at the counter, the catalog is searched with the code as scanned, untrimmed.
  const auto product = lookup_by_barcode(store, barcode);
  ToolResult result;
  append_scan_report(barcode, scan, product ? &*product : nullptr, result.text);
  ordered_json& out = result.structured;
  out["code"] = scan->code;
  out["symbology"] = symbology_name(scan->symbology);
  out["is_valid"] = scan->is_valid;
  if (scan->country_of_origin) out["country_of_origin"] = *scan->country_of_origin;
  if (product) out["product"] = product_json(*product);
  return result;
}

ToolResult checkout_tool(StoreState& store, OrderNumbers& order_numbers,
                         const Arguments& arguments) {
  // Every barcode is looked up before anything is sold; checkout itself sells all the
  // lines or, putting back what it drew, none.
  std::vector<Product> cart;
  const std::size_t lines = arguments.values.at("items").size();
  cart.reserve(lines);
  for (std::size_t i = 0; i < lines; ++i) {
    const Arguments item = arguments.element("items", i);
    auto product = lookup_by_barcode(store, item.text("barcode"));
    if (!product) return failure(product.error());
    product->quantity = item.number("quantity");
    cart.push_back(std::move(*product));
  }
  const auto width = static_cast<std::uint32_t>(arguments.number("paper_width"));
  const PaperWidth paper = width == 58 ? PaperWidth::Mm58 : PaperWidth::Mm80;
  auto sale = checkout(store, arguments.text("customer_name"), std::move(cart),
                       arguments.text("payment_mode"), paper, order_numbers);
  if (!sale) return failure(sale.error());

  ToolResult result;
  append_receipt_heading(width, result.text);
  append_receipt_summary(*sale, result.text);
  const Order& order = sale->order;
  ordered_json items = ordered_json::array();
  for (const Product& line : order.items) items.push_back(product_json(line));
  ordered_json& out = result.structured;
  ordered_json& order_out = out["order"];
  order_out["order_id"] = order.order_id;
  order_out["terminal_id"] = order.terminal_id;
  order_out["customer_name"] = order.customer_name;
  order_out["payment_mode"] = order.payment_mode;
  order_out["timestamp"] = order.timestamp;
  order_out["items"] = std::move(items);
  order_out["subtotal"] = number(order.subtotal);
  order_out["gst_total"] = number(order.gst_total);
  order_out["grand_total"] = number(order.grand_total);
  ordered_json& receipt = out["receipt"];
  receipt["paper_width"] = width;
  receipt["size"] = sale->receipt.size();
  receipt["base64"] = encode_base64(sale->receipt);
  // The picture comes from the bytes, not from the order, so that it shows exactly what
  // the printer would print, on its paper. Every stream the compiler makes renders (the
  // tests see to it); a sale is not undone for a picture.
  if (auto printed = render_escpos(sale->receipt, paper)) {
    result.picture_png = encode_png(paper_picture(*printed));
  }
  return result;
}

ToolResult stock_valuation_tool(StoreState& store, OrderNumbers&, const Arguments& arguments) {
  const std::string warehouse = arguments.text("warehouse");
  const std::string sku = arguments.text("sku");
  const auto report = fifo_valuation(store.inventory, warehouse, sku);
  if (!report) return failure(no_inventory_text(warehouse, sku));
  ToolResult result;
  append_valuation_report(warehouse, sku, report, result.text);
  ordered_json lots = ordered_json::array();
  // A report exists only when the ledger holds the SKU in the warehouse.
  for (const StockLot& lot : store.inventory.warehouses.find(warehouse)->second.find(sku)->second) {
    ordered_json entry = ordered_json::object();
    entry["lot_id"] = lot.lot_id;
    entry["received_at"] = lot.received_at;
    entry["unit_cost"] = number(lot.unit_cost);
    entry["received_qty"] = number(lot.received_qty);
    entry["on_hand_qty"] = number(lot.on_hand_qty);
    lots.push_back(std::move(entry));
  }
  ordered_json& out = result.structured;
  out["warehouse"] = warehouse;
  out["sku"] = sku;
  out["total_on_hand_qty"] = number(report->total_on_hand_qty);
  out["total_value"] = number(report->total_value);
  out["weighted_avg_unit_cost"] = number(report->weighted_avg_unit_cost);
  out["active_lots"] = report->active_lots;
  out["lots"] = std::move(lots);
  return result;
}

ToolResult match_procurement_tool(StoreState&, OrderNumbers&, const Arguments& arguments) {
  // Each document left out is the one `match-po` reconciles.
  ProcurementDocuments documents = match_po_documents();
  if (arguments.has("po_id")) documents.po_id = arguments.text("po_id");
  if (arguments.has("grn_id")) documents.grn_id = arguments.text("grn_id");
  if (arguments.has("bill_id")) documents.bill_id = arguments.text("bill_id");
  if (arguments.has("po_lines")) {
    documents.po_lines.clear();
    for (std::size_t i = 0; i < arguments.values.at("po_lines").size(); ++i) {
      const Arguments line = arguments.element("po_lines", i);
      documents.po_lines.push_back(
          {line.text("sku"), line.number("ordered_qty"), line.number("unit_price")});
    }
  }
  if (arguments.has("grn_lines")) {
    documents.grn_lines.clear();
    for (std::size_t i = 0; i < arguments.values.at("grn_lines").size(); ++i) {
      const Arguments line = arguments.element("grn_lines", i);
      documents.grn_lines.push_back({line.text("sku"), line.number("received_qty"),
                                     line.number("accepted_qty"), line.number("rejected_qty")});
    }
  }
  if (arguments.has("bill_lines")) {
    documents.bill_lines.clear();
    for (std::size_t i = 0; i < arguments.values.at("bill_lines").size(); ++i) {
      const Arguments line = arguments.element("bill_lines", i);
      documents.bill_lines.push_back(
          {line.text("sku"), line.number("billed_qty"), line.number("unit_price")});
    }
  }
  const ProcurementMatchReport report =
      three_way_match(documents.po_id, documents.grn_id, documents.bill_id, documents.po_lines,
                      documents.grn_lines, documents.bill_lines);
  ToolResult result;
  append_match_report(report, result.text);
  ordered_json discrepancies = ordered_json::array();
  for (const MatchDiscrepancy& found : report.discrepancies) {
    ordered_json entry = ordered_json::object();
    entry["kind"] = discrepancy_name(found.kind);
    if (found.expected_x100) entry["expected_x100"] = *found.expected_x100;
    if (found.actual_x100) entry["actual_x100"] = *found.actual_x100;
    discrepancies.push_back(std::move(entry));
  }
  ordered_json& out = result.structured;
  out["po_id"] = report.po_id;
  out["grn_id"] = report.grn_id;
  out["bill_id"] = report.bill_id;
  out["is_approved_for_payment"] = report.is_approved_for_payment;
  out["approved_payout"] = number(report.approved_payout);
  out["discrepancies"] = std::move(discrepancies);
  return result;
}

// The schemas. A product appears in two results; its schema is written once and put
// in where a result schema names it with {"$product": true}. The defaults that make a call
// act on the demonstration store are the store's own, put in where an input schema names
// them with {"$demo": "name"} (see demo_values).
constexpr std::string_view k_product_schema = R"json({
  "type": "object",
  "properties": {
    "sku": {"type": "string"},
    "name": {"type": "string"},
    "barcode": {"type": "string"},
    "unit_price": {"type": "number", "description": "INR before GST"},
    "quantity": {"type": "number"},
    "gst_rate": {"type": "number", "description": "GST in percent"}
  },
  "required": ["sku", "name", "barcode", "unit_price", "quantity", "gst_rate"],
  "additionalProperties": false
})json";

constexpr std::string_view k_no_arguments = R"json({
  "type": "object", "properties": {}, "additionalProperties": false
})json";

constexpr std::string_view k_status_output = R"json({
  "type": "object",
  "properties": {
    "terminal_id": {"type": "string"},
    "store_name": {"type": "string"},
    "active_cashier": {"type": "string"},
    "air_gap_mode": {"type": "boolean"},
    "escpos_printer_ready": {"type": "boolean"},
    "barcode_scanner_armed": {"type": "boolean"},
    "transactions_completed": {"type": "integer", "minimum": 0},
    "total_revenue": {"type": "number", "description": "INR"}
  },
  "required": ["terminal_id", "store_name", "active_cashier", "air_gap_mode",
               "escpos_printer_ready", "barcode_scanner_armed", "transactions_completed",
               "total_revenue"],
  "additionalProperties": false
})json";

constexpr std::string_view k_scan_input = R"json({
  "type": "object",
  "properties": {
    "barcode": {
      "type": "string",
      "description": "The scanned text. White space around it is ignored by the check, not by the catalog look-up."
    }
  },
  "required": ["barcode"],
  "additionalProperties": false
})json";

constexpr std::string_view k_scan_output = R"json({
  "type": "object",
  "properties": {
    "code": {"type": "string", "description": "The scanned text without surrounding white space"},
    "symbology": {"type": "string", "enum": ["Ean13", "Ean8", "Other"]},
    "is_valid": {"type": "boolean"},
    "country_of_origin": {"type": "string", "description": "From the GS1 prefix; EAN-13 only"},
    "product": {"$product": true}
  },
  "required": ["code", "symbology", "is_valid"],
  "additionalProperties": false
})json";

constexpr std::string_view k_checkout_input = R"json({
  "type": "object",
  "properties": {
    "items": {
      "type": "array",
      "description": "The cart lines, in order",
      "items": {
        "type": "object",
        "properties": {
          "barcode": {"type": "string", "description": "A catalog barcode, exactly as held"},
          "quantity": {"type": "integer", "minimum": 1, "default": 1,
                       "description": "Units sold: products are sold by the unit"}
        },
        "required": ["barcode"],
        "additionalProperties": false
      }
    },
    "customer_name": {"type": "string", "default": {"$demo": "customer_name"}},
    "payment_mode": {"type": "string", "default": {"$demo": "payment_mode"},
                     "description": "For example CASH or UPI"},
    "paper_width": {"type": "integer", "enum": [58, 80], "default": 80,
                    "description": "Receipt paper in millimetres: 58 for 32 columns, 80 for 48"}
  },
  "required": ["items"],
  "additionalProperties": false
})json";

constexpr std::string_view k_checkout_output = R"json({
  "type": "object",
  "properties": {
    "order": {
      "type": "object",
      "properties": {
        "order_id": {"type": "string"},
        "terminal_id": {"type": "string"},
        "customer_name": {"type": "string"},
        "payment_mode": {"type": "string"},
        "timestamp": {"type": "string", "description": "RFC 3339, UTC"},
        "items": {"type": "array", "items": {"$product": true}},
        "subtotal": {"type": "number", "description": "INR before GST"},
        "gst_total": {"type": "number", "description": "INR"},
        "grand_total": {"type": "number", "description": "INR"}
      },
      "required": ["order_id", "terminal_id", "customer_name", "payment_mode", "timestamp",
                   "items", "subtotal", "gst_total", "grand_total"],
      "additionalProperties": false
    },
    "receipt": {
      "type": "object",
      "properties": {
        "paper_width": {"type": "integer", "enum": [58, 80]},
        "size": {"type": "integer", "minimum": 0, "description": "Bytes"},
        "base64": {"type": "string", "contentEncoding": "base64",
                   "description": "The ESC/POS byte stream"}
      },
      "required": ["paper_width", "size", "base64"],
      "additionalProperties": false
    }
  },
  "required": ["order", "receipt"],
  "additionalProperties": false
})json";

constexpr std::string_view k_valuation_input = R"json({
  "type": "object",
  "properties": {
    "warehouse": {"type": "string", "default": {"$demo": "warehouse"}},
    "sku": {"type": "string", "default": {"$demo": "sku"}}
  },
  "additionalProperties": false
})json";

constexpr std::string_view k_valuation_output = R"json({
  "type": "object",
  "properties": {
    "warehouse": {"type": "string"},
    "sku": {"type": "string"},
    "total_on_hand_qty": {"type": "number"},
    "total_value": {"type": "number", "description": "INR"},
    "weighted_avg_unit_cost": {"type": "number", "description": "INR; 0 when nothing is on hand"},
    "active_lots": {"type": "integer", "minimum": 0},
    "lots": {
      "type": "array",
      "description": "Oldest first",
      "items": {
        "type": "object",
        "properties": {
          "lot_id": {"type": "string"},
          "received_at": {"type": "string", "description": "RFC 3339, UTC"},
          "unit_cost": {"type": "number", "description": "INR"},
          "received_qty": {"type": "number"},
          "on_hand_qty": {"type": "number"}
        },
        "required": ["lot_id", "received_at", "unit_cost", "received_qty", "on_hand_qty"],
        "additionalProperties": false
      }
    }
  },
  "required": ["warehouse", "sku", "total_on_hand_qty", "total_value", "weighted_avg_unit_cost",
               "active_lots", "lots"],
  "additionalProperties": false
})json";

constexpr std::string_view k_match_input = R"json({
  "type": "object",
  "properties": {
    "po_id": {"type": "string", "default": {"$demo": "po_id"}, "description": "Purchase order number"},
    "grn_id": {"type": "string", "default": {"$demo": "grn_id"},
               "description": "Goods received note number"},
    "bill_id": {"type": "string", "default": {"$demo": "bill_id"}, "description": "Vendor bill number"},
    "po_lines": {
      "type": "array",
      "description": "Purchase order lines; default: 200 of SKU-OIL-1L at 140.00",
      "items": {
        "type": "object",
        "properties": {
          "sku": {"type": "string"},
          "ordered_qty": {"type": "number", "minimum": 0, "default": 0},
          "unit_price": {"type": "number", "minimum": 0, "description": "Agreed INR price per unit"}
        },
        "required": ["sku", "unit_price"],
        "additionalProperties": false
      }
    },
    "grn_lines": {
      "type": "array",
      "description": "Goods received note lines; default: 200 of SKU-OIL-1L received and accepted",
      "items": {
        "type": "object",
        "properties": {
          "sku": {"type": "string"},
          "received_qty": {"type": "number", "minimum": 0, "default": 0},
          "accepted_qty": {"type": "number", "minimum": 0},
          "rejected_qty": {"type": "number", "minimum": 0, "default": 0}
        },
        "required": ["sku", "accepted_qty"],
        "additionalProperties": false
      }
    },
    "bill_lines": {
      "type": "array",
      "description": "Vendor bill lines; default: 200 of SKU-OIL-1L at 140.00",
      "items": {
        "type": "object",
        "properties": {
          "sku": {"type": "string"},
          "billed_qty": {"type": "number", "minimum": 0},
          "unit_price": {"type": "number", "minimum": 0, "description": "Billed INR price per unit"}
        },
        "required": ["sku", "billed_qty", "unit_price"],
        "additionalProperties": false
      }
    }
  },
  "additionalProperties": false
})json";

constexpr std::string_view k_match_output = R"json({
  "type": "object",
  "properties": {
    "po_id": {"type": "string"},
    "grn_id": {"type": "string"},
    "bill_id": {"type": "string"},
    "is_approved_for_payment": {"type": "boolean", "description": "True exactly when there is no discrepancy"},
    "approved_payout": {"type": ["number", "null"],
                        "description": "INR; null when the amount is beyond the range of a double"},
    "discrepancies": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "kind": {"type": "string", "enum": ["PriceVariance", "QuantityVariance", "MissingLine"]},
          "expected_x100": {"type": "integer",
                            "description": "PO price or accepted quantity x 100; not for MissingLine"},
          "actual_x100": {"type": "integer",
                          "description": "Bill price or billed quantity x 100; not for MissingLine"}
        },
        "required": ["kind"],
        "additionalProperties": false
      }
    }
  },
  "required": ["po_id", "grn_id", "bill_id", "is_approved_for_payment", "approved_payout",
               "discrepancies"],
  "additionalProperties": false
})json";

constexpr std::string_view k_read_only =
    R"json({"readOnlyHint": true, "openWorldHint": false})json";
constexpr std::string_view k_sale = R"json({
  "readOnlyHint": false, "destructiveHint": false, "idempotentHint": false, "openWorldHint": false
})json";

using ToolFunction = ToolResult (*)(StoreState&, OrderNumbers&, const Arguments&);

/// One tool: what tools/list shows of it and the function that runs it.
struct ToolSpec {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::string_view input_schema;
  std::string_view output_schema;
  std::string_view annotations;
  ToolFunction call;
};

// The tool table, in the order the terminal announces the tools.
constexpr std::array<ToolSpec, 5> k_tools{{
    {"status", "Terminal status",
     "The terminal's identity, the readiness of its receipt printer and barcode scanner, and "
     "the sales counters of this session (every checkout raises them).",
     k_no_arguments, k_status_output, k_read_only, status_tool},
    {"scan_barcode", "Scan a barcode",
     "Validates a scanned barcode and looks it up in the catalog: EAN-13 and EAN-8 codes must "
     "have a correct check digit (an EAN-13 code also gives its country of origin from its GS1 "
     "prefix); other codes are accepted without a check. A wrong check digit is an error.",
     k_scan_input, k_scan_output, k_read_only, scan_barcode_tool},
    {"checkout", "Check out a cart",
     "Sells a cart: looks every barcode up in the catalog, prices each line with its GST, draws "
     "the units from the oldest stock lots in WH-MAIN-01 and compiles the ESC/POS receipt for "
     "58 mm or 80 mm paper. All or nothing: an unknown barcode or a stock shortage sells "
     "nothing. A sale shows in this session's later status and stock valuations.",
     k_checkout_input, k_checkout_output, k_sale, checkout_tool},
    {"stock_valuation", "FIFO stock valuation",
     "Values the stock of one SKU in one warehouse at the cost of its lots, oldest first: "
     "quantity on hand, total value, weighted average unit cost and the lots. Shows the sales "
     "of this session. A SKU or warehouse that was never stocked is an error.",
     k_valuation_input, k_valuation_output, k_read_only, stock_valuation_tool},
    {"match_procurement", "Three-way procurement match",
     "Checks every vendor bill line against the purchase order and the goods received note "
     "before payment: a bill price more than 1 % above the ordered price, a billed quantity "
     "above the accepted quantity, or a SKU missing from either document is a discrepancy. "
     "Gives the approved payout and whether the bill is approved for payment. Each document "
     "left out is the demonstration one.",
     k_match_input, k_match_output, k_read_only, match_procurement_tool},
}};

// The table holds the tools the server's identity names, in its order.
constexpr bool tools_match_identity() {
  for (std::size_t i = 0; i < k_tools.size(); ++i) {
    if (k_tools[i].name != k_tool_names[i]) return false;
  }
  return true;
}
static_assert(k_tools.size() == k_tool_names.size() && tools_match_identity(),
              "the tool table and k_tool_names disagree");

/// The demonstration store's values that input schemas take as defaults, by name.
ordered_json demo_values() {
  const ProcurementDocuments documents = match_po_documents();
  return {{"customer_name", k_demo_customer}, {"payment_mode", k_demo_payment_mode},
          {"warehouse", k_demo_warehouse},    {"sku", k_demo_sku},
          {"po_id", documents.po_id},         {"grn_id", documents.grn_id},
          {"bill_id", documents.bill_id}};
}

/// Puts the product schema in wherever `schema` holds {"$product": true}, and the
/// demonstration value named wherever it holds {"$demo": "name"}.
void insert_shared_parts(ordered_json& schema, const ordered_json& product,
                         const ordered_json& demo) {
  if (schema.is_object()) {
    if (schema.contains("$product")) {
      schema = product;
      return;
    }
    if (schema.contains("$demo")) {
      schema = demo.at(schema.at("$demo").get<std::string>());
      return;
    }
    for (auto& [key, value] : schema.items()) insert_shared_parts(value, product, demo);
  }
}

ordered_json build_definitions() {
  const ordered_json product = ordered_json::parse(k_product_schema);
  const ordered_json demo = demo_values();
  ordered_json tools = ordered_json::array();
  for (const ToolSpec& spec : k_tools) {
    ordered_json tool = ordered_json::object();
    tool["name"] = spec.name;
    tool["title"] = spec.title;
    tool["description"] = spec.description;
    ordered_json input = ordered_json::parse(spec.input_schema);
    insert_shared_parts(input, product, demo);
    tool["inputSchema"] = std::move(input);
    ordered_json output = ordered_json::parse(spec.output_schema);
    insert_shared_parts(output, product, demo);
    tool["outputSchema"] = std::move(output);
    tool["annotations"] = ordered_json::parse(spec.annotations);
    tools.push_back(std::move(tool));
  }
  return tools;
}

std::optional<std::size_t> tool_index(std::string_view name) {
  for (std::size_t i = 0; i < k_tools.size(); ++i) {
    if (k_tools[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

const ordered_json& tool_definitions() {
  static const ordered_json definitions = build_definitions();
  return definitions;
}

bool is_tool(std::string_view name) { return tool_index(name).has_value(); }

ToolResult call_tool(StoreState& store, OrderNumbers& order_numbers, std::string_view name,
                     const json& arguments) {
  const auto index = tool_index(name);
  if (!index) return failure("Unknown tool: " + std::string(name));
  const ordered_json& schema = tool_definitions()[*index].at("inputSchema");
  if (auto problem = check_against_schema(schema, arguments, "")) {
    return failure("Invalid arguments: " + *problem);
  }
  return k_tools[*index].call(store, order_numbers, Arguments{arguments, schema});
}

}  // namespace pos::mcp
