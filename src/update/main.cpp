// zenthoria-pos-update: one update check of the terminal beside it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "update/update_program.hpp"
#include "updater/update_installer.hpp"

#ifndef POS_UPDATE_NOTICE_URL
#error "POS_UPDATE_NOTICE_URL must be set by the build (CMake cache UPDATE_NOTICE_URL)"
#endif

int main(int argc, char** argv) {
  pos::platform::prepare_console();
  const std::vector<std::string> arguments = pos::platform::command_line_words(argc, argv);
  // The views borrow the characters held by `arguments`, so that vector must stay alive and
  // unchanged until update_program_main returns.
  const std::vector<std::string_view> words(arguments.begin(), arguments.end());
  // The status passes through platform::finish_output on its way back and becomes the process's
  // exit status.
  return pos::update_program_main(words,
                                  {std::string(pos::UPDATE_VERIFY_KEY_HEX), POS_UPDATE_NOTICE_URL});
}
