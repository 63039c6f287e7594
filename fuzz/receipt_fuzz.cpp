// compile_receipt on arbitrary texts and numbers (NaN and infinities included): the
// stream always starts with the initialisation commands, ends with the feeds and the
// cut, and holds every text byte for byte.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "lib/receipt_compiler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  pos::Receipt receipt;
  receipt.store_name = input.ConsumeRandomLengthString(64);
  receipt.store_address = input.ConsumeRandomLengthString(64);
  receipt.store_gstin = input.ConsumeRandomLengthString(32);
  receipt.order_id = input.ConsumeRandomLengthString(32);
  receipt.timestamp = input.ConsumeRandomLengthString(40);
  receipt.footer = input.ConsumeRandomLengthString(64);
  const auto number = [&] {
    return input.ConsumeBool() ? input.ConsumeFloatingPoint<double>()
                               : static_cast<double>(input.ConsumeIntegral<std::int32_t>()) / 4;
  };
  receipt.subtotal = number();
  receipt.gst_total = number();
  receipt.grand_total = number();
  const std::size_t lines = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < lines; ++i) {
    pos::ReceiptLine line;
    line.name = input.ConsumeRandomLengthString(80);
    line.quantity = number();
    line.unit_price = number();
    line.line_total = number();
    receipt.lines.push_back(std::move(line));
  }
  const auto paper = input.ConsumeBool() ? pos::PaperWidth::Mm58 : pos::PaperWidth::Mm80;

  const std::string bytes = pos::compile_receipt(receipt, paper);
  FUZZ_CHECK(bytes.starts_with("\x1b\x40\x1b\x61\x01\x1d\x21\x11\x1b\x45\x01" + receipt.store_name +
                               "\n\x1d\x21\x00\x1b\x45\x00"));
  FUZZ_CHECK(bytes.ends_with(receipt.footer + std::string("\n\n\n\n\x1d\x56\x41\x10", 8)));
  FUZZ_CHECK(bytes.find("GSTIN: " + receipt.store_gstin + "\n") != std::string::npos);
  FUZZ_CHECK(bytes.find("Receipt: " + receipt.order_id + " | " + receipt.timestamp + "\n") !=
             std::string::npos);
  const std::string separator(paper == pos::PaperWidth::Mm58 ? 32 : 48, '-');
  FUZZ_CHECK(bytes.find(separator + "\n\x1b\x61\x00", 0) != std::string::npos);
  for (const auto& line : receipt.lines) FUZZ_CHECK(bytes.find(line.name) != std::string::npos);
  return 0;
}
