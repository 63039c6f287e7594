#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The small HTTP(S) client of the self-updater: GET with a total time limit, the status,
// the stated body length and the body read chunk by chunk. Redirects are followed here,
// not by the back end, so that every hop has to pass is_allowed_download_url. The back
// end (libcurl on POSIX, WinHTTP on Windows, each loaded on the first request) sits
// behind Response::Impl and open_response. Both back ends go through the system's proxy
// settings (libcurl: the variables http_proxy, https_proxy and no_proxy; WinHTTP: the
// automatic proxy), except to loopback hosts, which are always reached directly.

namespace pos::http {

/// How a Client sends its requests; fixed when the client is made.
struct ClientSettings {
  /// Limit for a download as a whole, redirects included: from the first connection to
  /// the last byte of the final response's body.
  std::chrono::milliseconds total_time_limit{std::chrono::seconds(120)};
  /// A PEM file of the certificates to trust instead of the system's; empty: the system's.
  /// POSIX only: on Windows the system's root store decides, and requests with a file
  /// given here fail.
  std::string ca_file;
};

/// True when `url` may be fetched: it begins "https://" (compared case-sensitively), or it
/// begins "http://" and its host is exactly "localhost" or "127.0.0.1" (any port, any
/// path). A name that merely starts like a loopback host ("http://localhost.example.com",
/// "http://localhost@example.com") is not accepted.
bool is_allowed_download_url(std::string_view url);

/// True when the host of `url` ("scheme://host[:port]..." with any scheme) is this machine
/// by the loopback names is_allowed_download_url accepts: exactly "localhost" or
/// "127.0.0.1", with no user information before it. Such hosts are always reached
/// directly, never through a proxy.
bool is_loopback_url(std::string_view url);

/// The standard reason phrase of HTTP status `status` ("Not Found" for 404), or an empty
/// text when the code has none.
std::string_view reason_phrase(long status);

/// The status as "{code} {reason}": "404 Not Found", "599 <unknown status code>".
std::string status_text(long status);

/// What one Response::read_chunk found.
enum class Chunk {
  Data,  ///< the next piece of the body, now in the caller's buffer
  End,   ///< the end of the body: nothing more to read
};

/// One response whose status line and headers have arrived; the body is read from it
/// chunk by chunk. Movable, not copyable; used by one thread at a time.
class Response {
 public:
  /// The back end's transfer state.
  struct Impl;
  /// A response over the back end's transfer `impl`.
  explicit Response(std::unique_ptr<Impl> impl);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  /// The HTTP status code.
  long status() const;
  /// The body length the server stated, when it stated one.
  std::optional<std::uint64_t> content_length() const;
  /// For a redirect status, the absolute URL it points to; otherwise empty.
  const std::string& redirect_url() const;
  /// Replaces the contents of `chunk` with the next piece of the body and returns
  /// Chunk::Data, or returns Chunk::End at the end of the body. Fails with the client's
  /// error text, for instance when the time limit runs out or the connection closes before
  /// the stated length has arrived.
  Result<Chunk> read_chunk(std::string& chunk);

 private:
  std::unique_ptr<Impl> m_impl;
};

/// Why read_body stopped before the end of the body.
enum class BodyFault {
  None,            ///< the whole body was read
  StatedTooLarge,  ///< the server stated a length above the cap; nothing was read
  TooLarge,        ///< the body ran past the cap
  ReadFailed,      ///< a read failed; `error` holds the client's text
};

/// A body read into memory, or the fault that stopped the read.
struct Body {
  std::string bytes;
  BodyFault fault = BodyFault::None;
  std::string error;
};

/// Reads the whole body of `response` into memory, at most `max_bytes`. The buffer never
/// grows by copying a large body, which would hold it twice: a stated length (within the
/// cap) is reserved at once; without one the buffer doubles up to 16 MiB and then reserves
/// the cap, whose pages become resident only as bytes are written into them.
Body read_body(Response& response, std::uint64_t max_bytes);

/// Sends GET requests. Thread-safe: holds only its settings; the back end library is
/// loaded once per process, on the first request.
class Client {
 public:
  Client() = default;
  explicit Client(ClientSettings settings) : m_settings(std::move(settings)) {}

  /// The settings the client was made with.
  const ClientSettings& settings() const { return m_settings; }

  /// Sends GET for `url` (no headers of our own) and returns the response once its head
  /// has arrived, following at most 10 redirects (301, 302, 303, 307, 308), each only to a
  /// URL that passes is_allowed_download_url, and from https only to https. One deadline,
  /// the time limit from now, bounds every hop and the body reads of the response
  /// returned. Fails with the client's error text when no response arrives: a URL that
  /// does not parse, a connection, TLS or time-limit failure, a refused redirect, or the
  /// back end library missing.
  Result<Response> get(const std::string& url) const;

 private:
  ClientSettings m_settings;
};

/// The moment by which a whole download, redirects and body included, has to be done.
using Deadline = std::chrono::steady_clock::time_point;

/// Sends one GET for `url` without following redirects, to be answered and read by
/// `deadline`; the back end's part of Client::get. Fails at once when the deadline has
/// passed.
Result<Response> open_response(const ClientSettings& settings, const std::string& url,
                               Deadline deadline);

}  // namespace pos::http
