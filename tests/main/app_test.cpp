// Golden tests of the built executable: exact bytes on both streams and exit statuses.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_util.hpp"

namespace pos {
namespace {

using test::run_pos;

const std::string k_rule(80, '=');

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
  for (const std::string input : {"", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                      "\n"}) {
    SCOPED_TRACE(input);
    const auto run = run_pos({"mcp"}, input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(run.err, "");
  }
  const auto json = nlohmann::json::parse(line);
  EXPECT_EQ(json["result"]["tools"].size(), 5u);
}

TEST(AppTest, UsageErrorsAndHelpRequests) {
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
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.first_out_line);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_err_line);
    if (c.exit_code == 2) {
      EXPECT_TRUE(run.err.ends_with("For more information, try '--help'.\n"));
    }
  }
}

TEST(AppTest, UsageLinesNameTheProgramByItsFileName) {
  const auto run = test::run_program(POS_EXE_PATH, {"nope"}, "", "/some/where/till");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("Usage: till [COMMAND]\n"), std::string::npos);
}

}  // namespace
}  // namespace pos
