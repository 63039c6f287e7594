#include "updater/http_client.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace pos::http {
namespace {

// The largest buffer a body of unstated length grows to by doubling; beyond it the
// buffer takes the cap at once. No growth copies more than this.
constexpr std::size_t k_growth_limit = 16 << 20;

constexpr int k_max_redirects = 10;

struct StatusPhrase {
  long code;
  std::string_view phrase;
};

// The standard reason phrases, in code order.
constexpr StatusPhrase k_reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool is_allowed_download_url(std::string_view url) {
  if (url.starts_with("https://")) return true;
  return url.starts_with("http://") && is_loopback_url(url);
}

bool is_loopback_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  // The authority runs to the first "/", "?" or "#". Only "host" or "host:port" is
  // accepted, with the host spelled exactly; user information ("user@") is refused, so
  // that nothing after the loopback name can choose another host.
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host != "localhost" && host != "127.0.0.1") return false;
  return colon == std::string_view::npos || is_all_digits(authority.substr(colon + 1));
}

std::string_view reason_phrase(long status) {
  for (const StatusPhrase& entry : k_reason_phrases) {
    if (entry.code == status) return entry.phrase;
  }
  return {};
}

std::string status_text(long status) {
  const std::string_view phrase = reason_phrase(status);
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

Body read_body(Response& response, std::uint64_t max_bytes) {
  Body body;
  const std::optional<std::uint64_t> stated = response.content_length();
  if (stated && *stated > max_bytes) {
    body.fault = BodyFault::StatedTooLarge;
    return body;
  }
  // A chunk that would take the buffer past the cap is not appended.
  std::string& bytes = body.bytes;
  if (stated) bytes.reserve(static_cast<std::size_t>(*stated));
  std::string chunk;
  while (true) {
    auto read = response.read_chunk(chunk);
    if (!read) {
      body.fault = BodyFault::ReadFailed;
      body.error = read.error();
      return body;
    }
    if (*read == Chunk::End) return body;
    if (bytes.size() + chunk.size() > max_bytes) {
      body.fault = BodyFault::TooLarge;
      return body;
    }
    const std::size_t needed = bytes.size() + chunk.size();
    if (bytes.capacity() < needed) {
      bytes.reserve(needed <= k_growth_limit
                        ? std::max(needed, std::min(2 * bytes.capacity(), k_growth_limit))
                        : static_cast<std::size_t>(max_bytes));
    }
    bytes.append(chunk);
  }
}

Result<Response> Client::get(const std::string& url) const {
  // The limit is the download's, not each hop's: a chain of slow redirects must not
  // stretch it.
  const Deadline deadline = std::chrono::steady_clock::now() + m_settings.total_time_limit;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    auto response = open_response(m_settings, current, deadline);
    if (!response) return response;
    if (!is_redirect(response->status()) || response->redirect_url().empty()) return response;
    if (hop == k_max_redirects)
      return fail("too many redirects (more than " + std::to_string(k_max_redirects) + ")");
    std::string next = response->redirect_url();
    if (!is_allowed_download_url(next)) return fail("redirect to a refused URL: " + next);
    // Once on https, never step down to plain http, not even to a loopback address.
    if (current.starts_with("https://") && !next.starts_with("https://")) {
      return fail("redirect from https to plain http refused: " + next);
    }
    current = std::move(next);
  }
}

}  // namespace pos::http
