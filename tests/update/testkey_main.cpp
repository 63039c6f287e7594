// The update program as the tests run it: the same program, verifying with the signing
// key that the test build made for itself instead of the vendor's.

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "update/update_program.hpp"

int main(int argc, char** argv) {
  pos::platform::prepare_console();
  const std::vector<std::string> arguments = pos::platform::command_line_words(argc, argv);
  const std::vector<std::string_view> words(arguments.begin(), arguments.end());
  return pos::update_program_main(words, {POS_TEST_VERIFY_KEY_HEX, ""});
}
