// Writes every word of its command line after the program's own as "{length}:{bytes}\n",
// through the platform layer, so that a test can see what arrived byte for byte. For the
// tests of running a program with a time limit it can also:
//   echo_words --exit N              end with exit status N
//   echo_words --count WORDS...      end with exit status = the number of WORDS
//   echo_words --sleep MS            sleep MS milliseconds, then exit status 0
//   echo_words --echo-input          write the name it was started under, a line feed and
//                                    its standard input
//   echo_words --flood N             write N bytes "x"
//   echo_words --hang FILE           write its process identifier to FILE, then hang
//   echo_words --spawn-and-hang FILE start `echo_words --hang FILE`, wait until FILE is
//                                    there, then hang
//   echo_words --spawn-and-exit FILE the same, then exit status 0 (the child hangs on)

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

[[noreturn]] void hang() {
  std::this_thread::sleep_for(std::chrono::minutes(10));
  std::exit(9);
}

// Starts this program again with `--hang file`, its streams shared with this one.
bool start_hanging_child(const std::string& file) {
  const auto self = pos::platform::current_executable_path();
  if (!self) return false;
#ifdef _WIN32
  std::wstring line;
  pos::platform::append_command_line_word(line, self->native());
  line += L" --hang ";
  pos::platform::append_command_line_word(line, pos::platform::to_wide(file));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self->c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
#else
  std::vector<std::string> words{self->native(), "--hang", file};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  return ::posix_spawn(&child, self->c_str(), nullptr, nullptr, argv.data(), environ) == 0;
#endif
}

}  // namespace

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
    if (words[1] == "--echo-input") {
      std::string out = words[0] + "\n";
      char buffer[4096];
      std::size_t n = pos::platform::read_stdin(buffer);
      while (n > 0) {
        out.append(buffer, n);
        n = pos::platform::read_stdin(buffer);
      }
      pos::platform::write_stdout(out);
      return 0;
    }
    if (words[1] == "--flood" && words.size() == 3) {
      pos::platform::write_stdout(std::string(std::stoul(words[2]), 'x'));
      return 0;
    }
    if (words[1] == "--hang" && words.size() == 3) {
      // Written under another name first, so that the file is whole once it is there.
      const fs::path file = utf8_path(words[2]);
      fs::path partial = file;
      partial += ".partial";
      if (!pos::platform::write_file_synced(partial, std::to_string(pos::platform::process_id()),
                                            fs::perms::owner_all) ||
          !pos::platform::rename_replacing(partial, file)) {
        return 8;
      }
      hang();
    }
    if ((words[1] == "--spawn-and-hang" || words[1] == "--spawn-and-exit") && words.size() == 3) {
      if (!start_hanging_child(words[2])) return 8;
      std::error_code ec;
      while (!fs::exists(utf8_path(words[2]), ec)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (words[1] == "--spawn-and-hang") hang();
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
