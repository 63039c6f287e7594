#include <benchmark/benchmark.h>

#include <string>

#include "updater/executable_swap.hpp"
#include "updater/signature.hpp"
#include "updater/update_installer.hpp"
#include "updater/version.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;
#endif

namespace {

// The digest of a payload of the largest accepted size, as an install computes it.
void BM_Sha256HexMaxPayload(benchmark::State& state) {
  const std::string payload(pos::MAX_UPDATE_BYTES, '\x5a');
  for (auto _ : state) benchmark::DoNotOptimize(pos::sha256_hex(payload));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_Sha256HexMaxPayload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One signature check (RFC 8032, section 7.1, TEST 1: key, empty message, signature).
void BM_VerifyEd25519Hex(benchmark::State& state) {
  const std::string key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  const std::string signature =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
      "b46bd25bf5f0595bbe24655141438e7a100b";
  for (auto _ : state) benchmark::DoNotOptimize(pos::verify_ed25519_hex(key, "", signature));
}
BENCHMARK(BM_VerifyEd25519Hex)->Unit(benchmark::kMicrosecond);

// What every start of the terminal pays for the updater.
void BM_CreateUpdateContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pos::create_update_context());
}
BENCHMARK(BM_CreateUpdateContext);

#ifndef _WIN32
namespace memory {

constexpr std::size_t k_block = 1 << 20;

// The version the payload carries and is announced with.
constexpr std::string_view k_version = "99.0.0";

// The payload begins with its version record (marker, version, NUL), as a build does
// somewhere in its bytes; byte i after it is 'a' + i mod 26. The server makes each block
// as it sends it, so that it never holds the payload whole.
std::string block_at(std::size_t offset, std::size_t size) {
  const std::string record =
      std::string(pos::k_version_record_marker) + std::string(k_version) + '\0';
  std::string block(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = offset + i;
    block[i] = at < record.size() ? record[at] : static_cast<char>('a' + at % 26);
  }
  return block;
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  std::string hex(2 * size + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

bool send_all(int socket, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Serves one GET on 127.0.0.1 with `size` payload bytes, its length stated or sent in
// chunks, then stops.
class OneShotServer {
 public:
  OneShotServer(std::size_t size, bool stated) {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 1) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, size, stated] { serve(size, stated); });
  }
  ~OneShotServer() {
    shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    close(m_listener);
  }
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/pos.exe"; }

 private:
  void serve(std::size_t size, bool stated) {
    const int client = accept(m_listener, nullptr, nullptr);
    if (client < 0) return;
    std::string head;
    std::array<char, 4096> buffer{};
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(client, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      head.append(buffer.data(), static_cast<std::size_t>(got));
    }
    bool ok = send_all(
        client, stated ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"
                       : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (std::size_t offset = 0; ok && offset < size; offset += k_block) {
      const std::string block = block_at(offset, std::min(k_block, size - offset));
      if (!stated) {
        std::ostringstream size_line;
        size_line << std::hex << block.size() << "\r\n";
        ok = send_all(client, size_line.str());
      }
      ok = ok && send_all(client, block) && (stated || send_all(client, "\r\n"));
    }
    if (ok && !stated) send_all(client, "0\r\n\r\n");
    close(client);
  }

  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace memory

// The peak resident memory of a whole install of a 150 MB build (download from a loopback
// server, digest and signature checks, swap), run by install_probe in a process of its
// own and read from the kernel's accounting of that process (ru_maxrss). Argument 1: the
// server states the length; 0: it sends the body in chunks without one.
void BM_InstallPeakResidentMemory(benchmark::State& state) {
  using namespace memory;
  const bool stated = state.range(0) != 0;
  const std::size_t size = pos::MAX_UPDATE_BYTES;
  if (sodium_init() < 0) return state.SkipWithError("libsodium");

  crypto_hash_sha256_state hashing;
  crypto_hash_sha256_init(&hashing);
  for (std::size_t offset = 0; offset < size; offset += k_block) {
    const std::string block = block_at(offset, std::min(k_block, size - offset));
    crypto_hash_sha256_update(&hashing, reinterpret_cast<const unsigned char*>(block.data()),
                              block.size());
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&hashing, digest.data());
  const std::string digest_hex = to_hex(digest.data(), digest.size());
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  crypto_sign_keypair(public_key.data(), secret_key.data());
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(digest_hex.data()), digest_hex.size(),
                       secret_key.data());

  std::string folder_template =
      (std::filesystem::temp_directory_path() / "zpos-bench-XXXXXX").string();
  if (mkdtemp(folder_template.data()) == nullptr) return state.SkipWithError("mkdtemp");
  const std::filesystem::path folder = folder_template;
  const std::filesystem::path executable = folder / "zenthoria-pos";
  const std::filesystem::path output = folder / "probe.out";

  long peak_kib = 0;
  for (auto _ : state) {
    std::ofstream(executable) << "old build\n";
    const OneShotServer server(size, stated);
    std::vector<std::string> words{POS_INSTALL_PROBE_PATH,
                                   server.url(),
                                   std::string(k_version),
                                   digest_hex,
                                   to_hex(signature.data(), signature.size()),
                                   to_hex(public_key.data(), public_key.size()),
                                   executable.string()};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, POS_INSTALL_PROBE_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return state.SkipWithError("cannot start install_probe");
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    peak_kib = usage.ru_maxrss;  // kibibytes on Linux
    std::ifstream printed(output);
    const std::string lines{std::istreambuf_iterator<char>(printed), {}};
    if (lines.find("Atomic binary swap successful") == std::string::npos) {
      std::filesystem::remove_all(folder);
      return state.SkipWithError(("the install failed: " + lines).c_str());
    }
  }
  std::filesystem::remove_all(folder);
  const double mib = 1024.0 * 1024.0;
  const double peak = static_cast<double>(peak_kib) * 1024.0;
  state.counters["peak_MiB"] = peak / mib;
  state.counters["payload_MiB"] = static_cast<double>(size) / mib;
  state.counters["above_payload_MiB"] = (peak - static_cast<double>(size)) / mib;
  // The target: the payload itself plus at most 16 MiB.
  state.SetLabel(peak <= static_cast<double>(size) + 16.0 * mib
                     ? "within target"
                     : "ABOVE TARGET (payload + 16 MiB)");
}
BENCHMARK(BM_InstallPeakResidentMemory)
    ->ArgName("stated_length")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace
