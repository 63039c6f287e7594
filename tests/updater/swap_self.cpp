// Replaces its own running executable: reads the payload from the file named by its one
// argument and calls apply_binary_swap with the payload's digest, as an install does. The
// swap prints its success line; a failure is printed here. Exit status 0 or 1.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "updater/executable_swap.hpp"
#include "updater/signature.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> words = pos::platform::command_line_words(argc, argv);
  pos::platform::prepare_console();
  if (words.size() != 2) {
    pos::platform::write_stderr("usage: swap_self PAYLOAD_FILE\n");
    return 1;
  }
  std::ifstream in(std::filesystem::path(std::u8string(words[1].begin(), words[1].end())),
                   std::ios::binary);
  std::stringstream payload;
  payload << in.rdbuf();
  const std::string bytes = payload.str();
  const auto swapped = pos::apply_binary_swap(bytes, pos::sha256_hex(bytes));
  if (!swapped) {
    pos::platform::write_stderr(swapped.error() + "\n");
    return 1;
  }
  return 0;
}
