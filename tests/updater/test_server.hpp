#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// A real HTTP or HTTPS server on 127.0.0.1 for the updater's tests, run on its own thread
// for the life of the object. The Windows build has plain HTTP only here (there is no
// OpenSSL for mingw); its HTTPS servers run on the build machine instead (TlsServers).

namespace pos::test {

#ifndef _WIN32
/// A freshly made key and self-signed certificate for "127.0.0.1" (subject alternative
/// name IP:127.0.0.1, usable as its own trust anchor), and that certificate as a PEM file.
class TlsIdentity {
 public:
  explicit TlsIdentity(const std::filesystem::path& pem_file);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  X509* certificate() const { return m_certificate; }
  EVP_PKEY* key() const { return m_key; }
  const std::filesystem::path& pem_file() const { return m_pem_file; }

 private:
  X509* m_certificate = nullptr;
  EVP_PKEY* m_key = nullptr;
  std::filesystem::path m_pem_file;
};
#endif

/// The server. Register routes through `routes()` before start(); handlers that must
/// stall wait on wait_for_release(), which the destructor opens before stopping.
class TestServer {
 public:
  /// A plain HTTP server.
  TestServer();
#ifndef _WIN32
  /// An HTTPS server presenting `identity`.
  explicit TestServer(const TlsIdentity& identity);
#endif
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& routes() { return *m_server; }
  /// Binds to a free port of 127.0.0.1 and serves until the object goes.
  void start();
  /// "http://{host}:{port}{path}" (or https); `host` names this machine ("localhost").
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  /// Blocks a handler until release() or the server is being torn down (or `limit` passes).
  void wait_for_release(std::chrono::seconds limit = std::chrono::seconds(60));
  /// Lets every handler that waits for release go on, and those that wait later.
  void release();
  /// Requests received so far.
  int hits() const { return m_hits.load(); }

 private:
  std::unique_ptr<httplib::Server> m_server;
  std::string m_scheme;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<int> m_hits{0};
  std::mutex m_lock;
  std::condition_variable m_released_signal;
  bool m_released = false;
};

#ifdef _WIN32
/// The two HTTPS servers of the tls_servers test fixture, which run on the build machine
/// while the tests run under wine: `openssl s_server -HTTP`, answering "/{name}" with a
/// response stored in a file of one folder. One presents a certificate for "localhost"
/// from the fixture's test CA, the other a self-signed one. Making the object puts the
/// test CA into the machine's root store, where WinHTTP looks; it stays there (the
/// fixture makes it once per build folder). Throws when the fixture is not running.
class TlsServers {
 public:
  TlsServers();

  /// "https://localhost:{port}{path}" on the server with the trusted certificate (by name:
  /// wine does not match an IP address against a certificate).
  std::string trusted_url(std::string_view path) const;
  /// The same on the server whose certificate nobody vouches for.
  std::string untrusted_url(std::string_view path) const;
  /// Makes both servers answer "/{name}" with status 200 and the body `content`, its
  /// length stated.
  void serve(const std::string& name, std::string_view content) const;
  /// Makes both servers answer "/{name}" with a redirect (302) to `location`.
  void redirect(const std::string& name, const std::string& location) const;

 private:
  std::filesystem::path m_folder;
  int m_trusted_port = 0;
  int m_untrusted_port = 0;
};
#endif

}  // namespace pos::test
