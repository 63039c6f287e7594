// Golden tests of the built executable: exact bytes on both streams and exit statuses.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "test_util.hpp"

namespace pos {
namespace {

using test::run_pos;

// Parentheses are needed: with braces, 80 and '=' would be read as a list of two characters and
// give "P=".
const std::string k_rule(80, '=');

// Adjacent literals join before + is applied, so each text block is appended as a whole. k_rule
// must stay defined above this string, because constants in one source file are initialised from
// top to bottom.
const std::string k_status_report =
    "\n" + k_rule +
    "\n"
    " 🏪 KESTRAVON ZENTHORIA POS & RETAIL TERMINAL — TELEMETRY & HARDWARE MATRIX\n" +
    k_rule +
    "\n"
    " Terminal ID            : TERM-DELHI-HQ\n"
    " Store Name             : Kestravon Zenthoria Mart\n"
    " Active Cashier         : Chief Cashier (Zenthoria)\n"
    " Air-Gap Execution      : ENFORCED ✅ (Zero Cloud Dependency)\n"
    " ESC/POS Thermal Driver : READY ✅ (<5ms Raw Byte Blast)\n"
    " USB Barcode Scanner    : ARMED ✅ (SIMD EAN-13/8 Check)\n"
    " Transactions Completed : 0\n"
    " Total Revenue Today    : INR 0.00\n"
    " Monopolies Slain       : Petpooja, Vyapar, Marg ERP, POSist, Bartender\n" +
    k_rule + "\n\n";

TEST(AppTest, StatusAndNoSubcommandPrintTheSameReport) {
  // Both elements name their full type because the loop can only deduce a list whose elements
  // share one type. The trace shows 0 for the run without arguments and 1 for "status".
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"status"}}) {
    SCOPED_TRACE(args.size());
    const auto run = run_pos(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, k_status_report);
    EXPECT_EQ(run.err, "");
  }
}

TEST(AppTest, McpPrintsOneLineAndLeavesStandardInputUnread) {
  const std::string line =
      R"({"jsonrpc":"2.0","result":{"name":"zenthoria_pos_mcp","version":"1.0.0","tools":)"
      R"(["status","scan_barcode","checkout","stock_valuation","match_procurement"]}})"
      "\n";
  ASSERT_EQ(line.size(), 157u);
  // The second input is a well-formed request with an id. The output must still be the same fixed
  // line, which carries no id, so the program is not answering what it was sent.
  for (const std::string input : {"", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                      "\n"}) {
    SCOPED_TRACE(input);
    const auto run = run_pos({"mcp"}, input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(run.err, "");
  }
  // Parsing the expected text is enough, since the loop has already shown that the output equals
  // it. This guards against a typing slip in the literal that would leave it invalid as JSON.
  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["result"]["tools"].size(), 5u);
}

TEST(AppTest, UsageErrorsAndHelpRequests) {
  // Help goes to standard output with status 0, usage errors go to standard error with status 2,
  // and the other stream stays empty. 4294967296 is 2^32, one more than the largest width
  // accepted. In the last row "1e2" is a valid quantity, so the error names the cost. A bare "-3"
  // is taken for an option; the next test passes it after "--".
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string first_out_line;
    std::string first_err_line;
  } cases[] = {
      {{"-h"},
       0,
       "Zenthoria Retail POS & Offline Terminal (10-in-1, Petpooja & Vyapar Killer) - "
       "Orvanelle 1",
       ""},
      {{"help", "inward"}, 0, "Inward inventory lot into multi-warehouse FIFO stock", ""},
      {{"inward", "--help"}, 0, "Inward inventory lot into multi-warehouse FIFO stock", ""},
      {{"Status"}, 2, "", "error: unrecognized subcommand 'Status'"},
      {{"status", "extra"}, 2, "", "error: unexpected argument 'extra' found"},
      {{"inward", "WH", "SKU", "-3", "10"}, 2, "", "error: unexpected argument '-3' found"},
      {{"print", "4294967296"},
       2,
       "",
       "error: invalid value '4294967296' for '[WIDTH]': 4294967296 is not in 0..=4294967295"},
      {{"inward", "WH", "SKU", "1e2", "2,5"},
       2,
       "",
       "error: invalid value '2,5' for '[COST]': invalid float literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_out_line + c.first_err_line);
    const auto run = run_pos(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Only the first line is compared. For an empty stream find returns npos, and substr then
    // takes the whole string, which is "".
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.first_out_line);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_err_line);
    if (c.exit_code == 2) {
      EXPECT_TRUE(run.err.ends_with("For more information, try '--help'.\n"));
    }
  }
}

TEST(AppTest, JobReportsWithFixedOutput) {
  // Each row starts a new process, so stock added by an "inward" row does not show up in the
  // "valuation" rows, which see just the seeded 100 units: 100 * 487.50 = 48750.00. The rejected
  // barcode 8901234567897 has a weighted digit sum of 130, which calls for a check digit of 0, not
  // 7. Amounts are printed with two decimals, so a cost of 1e-7 appears as 0.00, while quantities
  // are printed without padding.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"scan"},
       "\n🔍 Scanning Barcode: 8901030383458\n"
       " Result: VALID ✅\n"
       " Country of Origin: India (GS1 India)\n"
       " SKU Associated   : SKU-BASMATI-5KG\n"
       " Product Name     : Royal Heritage Basmati Rice 5kg\n"
       " Unit Price       : INR 650.00\n"
       " Applicable GST   : 5.0%\n"},
      // Validation trims; the catalog look-up does not, so the report ends early.
      {{"scan", " 8901030383458"},
       "\n🔍 Scanning Barcode:  8901030383458\n"
       " Result: VALID ✅\n"
       " Country of Origin: India (GS1 India)\n"},
      {{"scan", "4006381333931"},
       "\n🔍 Scanning Barcode: 4006381333931\n"
       " Result: VALID ✅\n"
       " Country of Origin: International\n"},
      {{"scan", "96385074"},
       "\n🔍 Scanning Barcode: 96385074\n"
       " Result: VALID ✅\n"
       " Country of Origin: Unknown\n"},
      {{"scan", "8901234567897"},
       "\n🔍 Scanning Barcode: 8901234567897\n"
       " Scan Failed ❌: Invalid barcode checksum: 8901234567897\n"},
      {{"scan", ""}, "\n🔍 Scanning Barcode: \n Scan Failed ❌: Invalid barcode checksum: \n"},
      {{"inward"},
       "\n📥 Inwarding Stock Lot into Warehouse WH-MAIN-01...\n"
       " SKU: SKU-BASMATI-5KG | Qty: 50 | Unit Cost: INR 480.00\n"
       " Lot Registered in Encrypted B-Tree Inventory Ledger ✅\n"},
      {{"inward", "WH-EAST-02", "SKU-X", "12.5", "40"},
       "\n📥 Inwarding Stock Lot into Warehouse WH-EAST-02...\n"
       " SKU: SKU-X | Qty: 12.5 | Unit Cost: INR 40.00\n"
       " Lot Registered in Encrypted B-Tree Inventory Ledger ✅\n"},
      {{"inward", "WH", "SKU", "--", "-3", "inf"},
       "\n📥 Inwarding Stock Lot into Warehouse WH...\n"
       " SKU: SKU | Qty: -3 | Unit Cost: INR inf\n"
       " Lot Registered in Encrypted B-Tree Inventory Ledger ✅\n"},
      {{"inward", "WH", "SKU", "nan", "1e-7"},
       "\n📥 Inwarding Stock Lot into Warehouse WH...\n"
       " SKU: SKU | Qty: NaN | Unit Cost: INR 0.00\n"
       " Lot Registered in Encrypted B-Tree Inventory Ledger ✅\n"},
      // Quantities keep their shortest digits at any magnitude.
      {{"inward", "WH", "SKU", "1e23", "10"},
       "\n📥 Inwarding Stock Lot into Warehouse WH...\n"
       " SKU: SKU | Qty: 100000000000000000000000 | Unit Cost: INR 10.00\n"
       " Lot Registered in Encrypted B-Tree Inventory Ledger ✅\n"},
      {{"valuation"},
       "\n📊 Querying FIFO Stock Valuation for SKU-BASMATI-5KG in WH-MAIN-01...\n"
       " Total Quantity on Hand : 100\n"
       " Total Valuation Value  : INR 48750.00\n"
       " Weighted Avg Unit Cost : INR 487.50\n"
       " Active Lots Count      : 1\n"},
      // Seeding does not validate barcodes: the mustard oil has stock.
      {{"valuation", "WH-MAIN-01", "SKU-MUSTARD-OIL-1L"},
       "\n📊 Querying FIFO Stock Valuation for SKU-MUSTARD-OIL-1L in WH-MAIN-01...\n"
       " Total Quantity on Hand : 100\n"
       " Total Valuation Value  : INR 13875.00\n"
       " Weighted Avg Unit Cost : INR 138.75\n"
       " Active Lots Count      : 1\n"},
      {{"valuation", "WH-EAST-02"},
       "\n📊 Querying FIFO Stock Valuation for SKU-BASMATI-5KG in WH-EAST-02...\n"
       " No active inventory found for SKU-BASMATI-5KG in WH-EAST-02.\n"},
      {{"valuation", "wh-main-01", "SKU-BASMATI-5KG"},
       "\n📊 Querying FIFO Stock Valuation for SKU-BASMATI-5KG in wh-main-01...\n"
       " No active inventory found for SKU-BASMATI-5KG in wh-main-01.\n"},
      {{"match-po"},
       "\n⚖️ Executing 3-Way Procurement Reconciliation (PO vs GRN vs Vendor Bill)...\n"
       " Match Status    : PERFECT 3-WAY MATCH ✅\n"
       " Approved Payout : INR 28000.00\n"
       " Discrepancies   : 0\n"},
  };
  for (const auto& c : cases) {
    // Adds the second argument, if there is one, because several rows share a subcommand.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
    const auto run = run_pos(c.args);
    // Status 0 is also expected for a rejected barcode and for a valuation that finds no stock:
    // these are reported as results, not as errors of the program.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

/// The receipt's size: 411 bytes for a 21-character order number plus the timestamp
/// text at 80 mm (25 bytes without a fraction, 4, 7 or 10 more with one), 32 fewer at
/// 58 mm.
bool is_receipt_size(int size, bool mm58) {
  // The fixed receipt of the compiler tests gives the same bases: 436 - 25 = 411 and 404 - 25 =
  // 379.
  const int base = mm58 ? 379 : 411;
  // The accepted sizes are 436, 440, 443 and 446 at 80 mm and 404, 408, 411 and 414 at 58 mm. The
  // two sets do not overlap, so a receipt compiled for the wrong width cannot pass.
  for (int timestamp : {25, 29, 32, 35}) {
    if (size == base + timestamp) return true;
  }
  return false;
}

TEST(AppTest, PrintSellsOneUnitAndReportsTheReceipt) {
  // Only a value of 58 selects the narrow layout. 57 and 0 fall back to the wide one, and "+58" is
  // read as the number 58.
  const struct {
    std::string width;
    bool mm58;
  } cases[] = {{"80", false}, {"58", true}, {"57", false}, {"0", false}, {"+58", true}};
  // Only the order number, the width and the byte count may vary; all other text is matched
  // literally, with dots, brackets and parentheses escaped. The 13 digits of the order number also
  // matter for the size check, which assumes 21 characters including "POS-ORD-". The header bytes
  // end with 4B 65 73 74 72, the letters "Kestr" of the store name.
  const std::regex report(
      "\n🖨️ Compiling ESC/POS Thermal Receipt for (\\d+)mm\\.\\.\\.\n"
      " Receipt Session ID: POS-ORD-\\d{13}\n"
      " Total Amount      : INR 682\\.50\n"
      " Raw ESC/POS Bytes : (\\d+) bytes generated in <2ms\n"
      " ESC/POS Hex Header: \\[1B, 40, 1B, 61, 01, 1D, 21, 11, 1B, 45, 01, 4B, 65, 73, 74, 72\\]\n"
      " Cash Drawer Kick  : EXECUTED \\(Hex: 1B 70 00 19 FA\\)\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const auto run = run_pos({"print", c.width});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    std::smatch match;
    // The match refers to characters inside run.out, so run has to outlive every use of it.
    ASSERT_TRUE(std::regex_match(run.out, match, report)) << run.out;
    // The report repeats the requested width as a number, even where another layout was used.
    // Converting there and back turns "+58" into "58", as the program prints it.
    EXPECT_EQ(match[1].str(), std::to_string(std::stoul(c.width)));
    EXPECT_TRUE(is_receipt_size(std::stoi(match[2].str()), c.mm58)) << match[2].str();
  }
}

TEST(AppTest, DemoRunsAllFiveSteps) {
  const auto run = run_pos({"demo"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // The order number and the stream size change from run to run, so both lines are replaced by
  // fixed markers before the exact comparison. The patterns include the line feed, which is why
  // the replacements have to put it back.
  const std::regex order_line(" -> Order ID: POS-ORD-\\d{13} \\| Total: INR 682\\.50\n");
  const std::regex bytes_line(" -> ESC/POS Stream: \\d+ bytes compiled in <2ms\n");
  std::smatch bytes;
  ASSERT_TRUE(std::regex_search(run.out, bytes, std::regex("Stream: (\\d+) bytes")));
  // The size is checked on the untouched output, since the replacement below removes the number.
  // The demo compiles for 80 mm, hence false.
  EXPECT_TRUE(is_receipt_size(std::stoi(bytes[1].str()), false)) << bytes[1].str();
  std::string out = std::regex_replace(run.out, order_line, "<order>\n");
  out = std::regex_replace(out, bytes_line, "<bytes>\n");
  // The steps share one stock ledger: the sale in step 3 takes one of the 100 seeded units, so
  // step 4 reports 99 units worth 99 * 487.50 = 48262.50. Changing the order of the steps or the
  // quantity sold would change these figures.
  EXPECT_EQ(out, "\n" + k_rule +
                     "\n"
                     " 🏪 KESTRAVON ZENTHORIA POS — 10-IN-1 HUMAN VERIFICATION DEMONSTRATION\n" +
                     k_rule +
                     "\n"
                     "\n[1/5] Testing Terminal Telemetry & Hardware Port Matrix...\n"
                     " -> Terminal: TERM-DELHI-HQ | Air-Gap Mode: true\n"
                     " -> Telemetry verified ✅\n"
                     "\n[2/5] Testing Zero-Latency EAN-13 Barcode Validator...\n"
                     " -> Barcode: 8901030383458 | Valid: true | Origin: India (GS1 India)\n"
                     " -> Item: Royal Heritage Basmati Rice 5kg | Unit Price: INR 650.00\n"
                     " -> Barcode validation passed ✅\n"
                     "\n[3/5] Testing Atomic Counter Checkout & 80mm ESC/POS Binary Compiler...\n"
                     "<order>\n"
                     "<bytes>\n"
                     " -> Thermal printing compilation passed ✅\n"
                     "\n[4/5] Testing Multi-Warehouse FIFO Stock Lot Valuation...\n"
                     " -> Remaining Qty: 99 | Total Valuation: INR 48262.50\n"
                     " -> FIFO stock valuation verified ✅\n"
                     "\n[5/5] Testing Coupa-Killer 3-Way Procurement Reconciliation...\n"
                     " -> 3-Way Match Status: Approved For Payment ✅ (Zero Variance)\n"
                     "\n" +
                     k_rule +
                     "\n"
                     " 🎉 ALL 10 ZENTHORIA POS SUB-ENGINES VERIFIED & OPERATIONAL (100% PASS)\n" +
                     k_rule + "\n\n");
}

TEST(AppTest, UsageLinesNameTheProgramByItsFileName) {
  // The last argument is the name the program is started under, separate from the path of the
  // executable that runs. An unknown subcommand is used because it makes the program print its
  // usage line.
  const auto run = test::run_program(POS_EXE_PATH, {"nope"}, "", "/some/where/till");
  EXPECT_EQ(run.exit_code, 2);
  // Only "till" may appear, without the directories before it. The text is searched for, not
  // compared as a whole, because the error message comes first.
  EXPECT_NE(run.err.find("Usage: till [COMMAND]\n"), std::string::npos);
}

}  // namespace
}  // namespace pos
