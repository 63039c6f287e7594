#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_server.hpp"

// Servers below HTTP for the updater's tests, each on 127.0.0.1 and on threads of its
// own for the life of the object: RawServer answers every connection with fixed bytes
// (responses no well-behaved server sends), ConnectProxy is an HTTP proxy that serves
// CONNECT, and ScopedSystemProxy points the system's proxy settings at such a proxy.

namespace pos::test {

/// Answers every connection with `reply`, whatever was asked, and closes it at once:
/// plain TCP, or TLS with `identity` (POSIX only).
class RawServer {
 public:
  explicit RawServer(std::string reply);
#ifndef _WIN32
  RawServer(std::string reply, const TlsIdentity& identity);
#endif
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  /// "http://127.0.0.1:{port}{path}" (or https).
  std::string url(std::string_view path) const;

 private:
  struct Tls;
  void start();

  std::string m_reply;
  std::unique_ptr<Tls> m_tls;
  std::intptr_t m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

/// An HTTP proxy that serves CONNECT only: it answers "200 Connection established" and
/// relays bytes both ways to 127.0.0.1 at the port asked for, whatever the host name (so
/// k_proxy_only_host leads to a test server). Other requests get "405 Method Not Allowed".
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  /// "127.0.0.1:{port}".
  std::string address() const;
  /// The "host:port" of every CONNECT so far, in the order they came.
  std::vector<std::string> targets() const;

 private:
  void tunnel(std::intptr_t client);

  std::intptr_t m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable std::mutex m_lock;
  std::vector<std::string> m_targets;
  std::vector<std::thread> m_tunnels;
};

/// Makes `proxy` the system's proxy while the object lives, and restores the settings
/// after. POSIX: the variables http_proxy and https_proxy (no_proxy unset), which libcurl
/// reads on every request. Windows: WinHTTP's own proxy configuration, as "netsh winhttp
/// set proxy" sets it (variables set now would not reach WinHTTP under wine, which reads
/// them when the process starts). Not for tests that run side by side with other
/// downloads to hosts other than loopback ones.
class ScopedSystemProxy {
 public:
  explicit ScopedSystemProxy(const ConnectProxy& proxy);
  ~ScopedSystemProxy();
  ScopedSystemProxy(const ScopedSystemProxy&) = delete;
  ScopedSystemProxy& operator=(const ScopedSystemProxy&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> m_saved;
};

}  // namespace pos::test
