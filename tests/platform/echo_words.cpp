// Writes every word of its command line after the program's own as "{length}:{bytes}\n",
// through the platform layer, so that a test can see what arrived byte for byte. For the
// tests of running a program with a time limit it can also end with a chosen status:
//   echo_words --exit N         exit status N
//   echo_words --count WORDS... exit status = the number of WORDS
//   echo_words --sleep MS       sleeps MS milliseconds, then exit status 0

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

int main(int argc, char** argv) {
  pos::platform::prepare_console();
  const std::vector<std::string> words = pos::platform::command_line_words(argc, argv);
  if (words.size() >= 2) {
    if (words[1] == "--exit" && words.size() == 3) return std::stoi(words[2]);
    if (words[1] == "--count") return static_cast<int>(words.size() - 2);
    if (words[1] == "--sleep" && words.size() == 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(words[2])));
      return 0;
    }
  }
  std::string out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    out += std::to_string(words[i].size()) + ":" + words[i] + "\n";
  }
  pos::platform::write_stdout(out);
  return 0;
}
