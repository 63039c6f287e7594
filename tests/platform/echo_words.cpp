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
//   echo_words --lend-output FILE    write "lent\n", hand its standard output on to a
//                                    process outside its job or process group, then exit
//                                    status 0: on Windows a copy goes to the process that
//                                    started it, the copy's number to FILE; on POSIX it
//                                    starts `echo_words --hang FILE` in a session of its own
//   echo_words --write-to HANDLE ... (Windows) write "inherited" to the handle numbered
//                                    HANDLE, should it have one, then exit status 0

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// windows.h comes first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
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

// Writes `text` to `file`, under another name first, so that the file is whole once it is
// there.
bool write_whole(const fs::path& file, const std::string& text) {
  fs::path partial = file;
  partial += ".partial";
  return pos::platform::write_file_synced(partial, text, fs::perms::owner_all) &&
         pos::platform::rename_replacing(partial, file);
}

// Starts this program again with `--hang file`, its streams shared with this one; on POSIX
// in a session (and so a process group) of its own when `own_session` is set.
bool start_hanging_child(const std::string& file, [[maybe_unused]] bool own_session = false) {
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
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int error =
      ::posix_spawn(&child, self->c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return error == 0;
#endif
}

// Waits until `file` is there.
void wait_for(const std::string& file) {
  std::error_code ec;
  while (!fs::exists(utf8_path(file), ec)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

#ifdef _WIN32
// The process identifier of the process that started this one; 0 when it is not found.
DWORD parent_process_id() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

// A copy of this process's standard output in the process that started it: the copy's
// number there.
std::optional<std::uintptr_t> lend_output_to_parent() {
  const HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, parent_process_id());
  if (parent == nullptr) return std::nullopt;
  HANDLE copy = nullptr;
  const BOOL lent = DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), parent,
                                    &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  CloseHandle(parent);
  if (!lent) return std::nullopt;
  return reinterpret_cast<std::uintptr_t>(copy);
}
#endif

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
      if (!write_whole(utf8_path(words[2]), std::to_string(pos::platform::process_id()))) {
        return 8;
      }
      hang();
    }
    if ((words[1] == "--spawn-and-hang" || words[1] == "--spawn-and-exit") && words.size() == 3) {
      if (!start_hanging_child(words[2])) return 8;
      wait_for(words[2]);
      if (words[1] == "--spawn-and-hang") hang();
      return 0;
    }
    if (words[1] == "--lend-output" && words.size() == 3) {
      pos::platform::write_stdout("lent\n");
#ifdef _WIN32
      const auto copy = lend_output_to_parent();
      if (!copy || !write_whole(utf8_path(words[2]), std::to_string(*copy))) return 8;
#else
      if (!start_hanging_child(words[2], true)) return 8;
      wait_for(words[2]);
#endif
      return 0;
    }
#ifdef _WIN32
    if (words[1] == "--write-to" && words.size() >= 3) {
      // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle number given on the command line
      const auto handle =
          reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(words[2])));
      DWORD written = 0;
      WriteFile(handle, "inherited", 9, &written, nullptr);
      return 0;
    }
#endif
  }
  std::string out;
  for (std::size_t i = 1; i < words.size(); ++i) {
    out += std::to_string(words[i].size()) + ":" + words[i] + "\n";
  }
  pos::platform::write_stdout(out);
  return 0;
}
