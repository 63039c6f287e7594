// Writes every word of its command line after the program's own as "{length}:{bytes}\n",
// through the platform layer, so that a test can see what arrived byte for byte.

#include <string>
#include <vector>

#include "platform/platform.hpp"

int main(int argc, char** argv) {
  pos::platform::prepare_console();
  const std::vector<std::string> words = pos::platform::command_line_words(argc, argv);
  std::string out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    out += std::to_string(words[i].size()) + ":" + words[i] + "\n";
  }
  pos::platform::write_stdout(out);
  return 0;
}
