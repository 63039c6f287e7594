#include "raw_servers.hpp"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#endif

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace pos::test {
namespace {

// Sockets travel as std::intptr_t in the header, so that it names no platform type.
#ifdef _WIN32
using Socket = SOCKET;
using IoSize = int;  // the length type of send and recv
constexpr int k_no_signal = 0;
void close_socket(Socket socket) { closesocket(socket); }
void shut_writing(Socket socket) { shutdown(socket, SD_SEND); }
#else
using Socket = int;
using IoSize = std::size_t;
constexpr int k_no_signal = MSG_NOSIGNAL;
void close_socket(Socket socket) { ::close(socket); }
void shut_writing(Socket socket) { shutdown(socket, SHUT_WR); }
#endif

Socket as_socket(std::intptr_t handle) { return static_cast<Socket>(handle); }
std::intptr_t as_handle(Socket socket) { return static_cast<std::intptr_t>(socket); }
bool is_valid(Socket socket) { return as_handle(socket) != -1; }

// The socket layer is set up once per process (a no-op outside Windows).
void start_sockets() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup");
#endif
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on a free port of 127.0.0.1.
Socket listen_on_loopback(int& port) {
  start_sockets();
  const Socket listener = socket(AF_INET, SOCK_STREAM, 0);
  if (!is_valid(listener)) throw std::runtime_error("socket");
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close_socket(listener);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return listener;
}

Socket connect_to_loopback(int port) {
  const Socket connection = socket(AF_INET, SOCK_STREAM, 0);
  if (!is_valid(connection)) return connection;
  const sockaddr_in address = loopback(port);
  if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close_socket(connection);
    return as_socket(-1);
  }
  return connection;
}

// True when `socket` has something to read (or has closed) within `ms` milliseconds.
bool wait_readable(Socket socket, int ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  return select(static_cast<int>(socket) + 1, &readable, nullptr, nullptr, &limit) > 0;
}

bool send_all(Socket socket, std::string_view data) {
  while (!data.empty()) {
    const auto sent = send(socket, data.data(), static_cast<IoSize>(data.size()), k_no_signal);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Accepts connections on `listener` and hands each to `serve` until `stop` is set.
template <class Serve>
void accept_until(Socket listener, const std::atomic<bool>& stop, Serve serve) {
  while (!stop) {
    if (!wait_readable(listener, 50)) continue;
    const Socket connection = accept(listener, nullptr, nullptr);
    if (is_valid(connection)) serve(connection);
  }
}

// Reads from `read` (one call returning the bytes it got, 0 at the end) until a request
// head is complete; whatever follows the head stays in `head` after it.
template <class Read>
std::string read_head(Read read) {
  std::string head;
  std::array<char, 4096> buffer{};
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int got = read(buffer.data(), static_cast<int>(buffer.size()));
    if (got <= 0) break;
    head.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return head;
}

std::string read_head(Socket socket) {
  return read_head([socket](char* buffer, int size) {
    if (!wait_readable(socket, 5000)) return 0;
    return static_cast<int>(recv(socket, buffer, static_cast<IoSize>(size), 0));
  });
}

}  // namespace

#ifndef _WIN32
struct RawServer::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() { SSL_CTX_free(context); }
};

RawServer::RawServer(std::string reply, const TlsIdentity& identity)
    : m_reply(std::move(reply)), m_tls(std::make_unique<Tls>()) {
  m_tls->context = SSL_CTX_new(TLS_server_method());
  if (m_tls->context == nullptr ||
      SSL_CTX_use_certificate(m_tls->context, identity.certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(m_tls->context, identity.key()) != 1) {
    throw std::runtime_error("TLS context");
  }
  start();
}
#else
struct RawServer::Tls {};
#endif

RawServer::RawServer(std::string reply) : m_reply(std::move(reply)) { start(); }

void RawServer::start() {
  const Socket listener = listen_on_loopback(m_port);
  m_listener = as_handle(listener);
  m_thread = std::thread([this, listener] {
    accept_until(listener, m_stop, [this](Socket connection) {
#ifndef _WIN32
      if (m_tls) {
        // A client that never speaks must not hold the server up for good.
        const timeval limit{5, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* tls = SSL_new(m_tls->context);
        SSL_set_fd(tls, connection);
        if (SSL_accept(tls) == 1) {
          read_head([tls](char* buffer, int size) { return SSL_read(tls, buffer, size); });
          SSL_write(tls, m_reply.data(), static_cast<int>(m_reply.size()));
          SSL_shutdown(tls);
        }
        SSL_free(tls);
        close_socket(connection);
        return;
      }
#endif
      // The whole request is read first: closing with unread bytes would reset the
      // connection instead of ending it.
      read_head(connection);
      send_all(connection, m_reply);
      close_socket(connection);
    });
  });
}

RawServer::~RawServer() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  close_socket(as_socket(m_listener));
}

std::string RawServer::url(std::string_view path) const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
         std::string(path);
}

ConnectProxy::ConnectProxy() {
  const Socket listener = listen_on_loopback(m_port);
  m_listener = as_handle(listener);
  m_thread = std::thread([this, listener] {
    accept_until(listener, m_stop, [this](Socket client) {
      const std::lock_guard<std::mutex> hold(m_lock);
      m_tunnels.emplace_back([this, client] { tunnel(as_handle(client)); });
    });
  });
}

ConnectProxy::~ConnectProxy() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  for (std::thread& tunnel : m_tunnels) tunnel.join();
  close_socket(as_socket(m_listener));
}

std::string ConnectProxy::address() const { return "127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> ConnectProxy::targets() const {
  const std::lock_guard<std::mutex> hold(m_lock);
  return m_targets;
}

void ConnectProxy::tunnel(std::intptr_t client_handle) {
  const Socket client = as_socket(client_handle);
  std::string head = read_head(client);
  const std::size_t head_end = head.find("\r\n\r\n");
  // "CONNECT host:port HTTP/1.1"
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  const std::size_t space = line.find(' ', 8);
  if (head_end == std::string::npos || !line.starts_with("CONNECT ") ||
      space == std::string_view::npos) {
    send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    close_socket(client);
    return;
  }
  const std::string target(line.substr(8, space - 8));
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_targets.push_back(target);
  }
  const int port = std::atoi(target.substr(target.rfind(':') + 1).c_str());
  const Socket server = connect_to_loopback(port);
  if (!is_valid(server)) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    close_socket(client);
    return;
  }
  send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  send_all(server, std::string_view(head).substr(head_end + 4));

  // Relays both ways. A side that ends its sending is passed on as the end of sending to
  // the other, whose answer still flows back; the tunnel closes when both have ended.
  bool client_open = true;
  bool server_open = true;
  std::array<char, 16384> buffer{};
  while (!m_stop && (client_open || server_open)) {
    fd_set readable;
    FD_ZERO(&readable);
    if (client_open) FD_SET(client, &readable);
    if (server_open) FD_SET(server, &readable);
    timeval limit{0, 50 * 1000};
    const int highest = static_cast<int>(client > server ? client : server);
    if (select(highest + 1, &readable, nullptr, nullptr, &limit) <= 0) continue;
    const auto relay = [&buffer](Socket from, Socket to, bool& open) {
      const auto got = recv(from, buffer.data(), static_cast<IoSize>(buffer.size()), 0);
      if (got <= 0 ||
          !send_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        open = false;
        shut_writing(to);
      }
    };
    if (client_open && FD_ISSET(client, &readable)) relay(client, server, client_open);
    if (server_open && FD_ISSET(server, &readable)) relay(server, client, server_open);
  }
  close_socket(server);
  close_socket(client);
}

#ifndef _WIN32
struct ScopedSystemProxy::Saved {
  static constexpr const char* k_names[] = {"http_proxy", "https_proxy", "no_proxy", "NO_PROXY"};
  std::optional<std::string> values[std::size(k_names)];
};

ScopedSystemProxy::ScopedSystemProxy(const ConnectProxy& proxy)
    : m_saved(std::make_unique<Saved>()) {
  for (std::size_t i = 0; i < std::size(Saved::k_names); ++i) {
    if (const char* value = std::getenv(Saved::k_names[i])) m_saved->values[i] = value;
  }
  const std::string address = "http://" + proxy.address();
  setenv("http_proxy", address.c_str(), 1);
  setenv("https_proxy", address.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
}

ScopedSystemProxy::~ScopedSystemProxy() {
  for (std::size_t i = 0; i < std::size(Saved::k_names); ++i) {
    if (m_saved->values[i]) {
      setenv(Saved::k_names[i], m_saved->values[i]->c_str(), 1);
    } else {
      unsetenv(Saved::k_names[i]);
    }
  }
}
#else
struct ScopedSystemProxy::Saved {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::optional<std::wstring> proxy;
  std::optional<std::wstring> bypass;
};

ScopedSystemProxy::ScopedSystemProxy(const ConnectProxy& proxy)
    : m_saved(std::make_unique<Saved>()) {
  WINHTTP_PROXY_INFO before{};
  if (WinHttpGetDefaultProxyConfiguration(&before)) {
    m_saved->access = before.dwAccessType;
    if (before.lpszProxy != nullptr) m_saved->proxy = before.lpszProxy;
    if (before.lpszProxyBypass != nullptr) m_saved->bypass = before.lpszProxyBypass;
    GlobalFree(before.lpszProxy);
    GlobalFree(before.lpszProxyBypass);
  }
  const std::string address = proxy.address();
  std::wstring wide(address.begin(), address.end());
  WINHTTP_PROXY_INFO named{};
  named.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  named.lpszProxy = wide.data();
  if (!WinHttpSetDefaultProxyConfiguration(&named)) {
    throw std::runtime_error("cannot set WinHTTP's proxy configuration");
  }
}

ScopedSystemProxy::~ScopedSystemProxy() {
  WINHTTP_PROXY_INFO before{};
  before.dwAccessType = m_saved->access;
  if (m_saved->proxy) before.lpszProxy = m_saved->proxy->data();
  if (m_saved->bypass) before.lpszProxyBypass = m_saved->bypass->data();
  WinHttpSetDefaultProxyConfiguration(&before);
}
#endif

}  // namespace pos::test
