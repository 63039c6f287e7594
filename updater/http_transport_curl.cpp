// The libcurl back end of the HTTP client. libcurl is not linked: it is loaded with the
// platform's library loader on the first request, so a run that downloads nothing never
// touches it. curl/curl.h supplies only the declarations and constants.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "updater/http_client.hpp"

namespace pos::http {
namespace {

// The libcurl functions we use, resolved once per process.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_pause) easy_pause = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_timeout) multi_timeout = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_strerror) multi_strerror = nullptr;
};

const CurlApi* load_curl() {
  void* library = platform::load_library("libcurl.so.4");
  if (library == nullptr) return nullptr;
  static CurlApi api;
  const bool complete =
      platform::find_function(library, "curl_global_init", api.global_init) &&
      platform::find_function(library, "curl_easy_init", api.easy_init) &&
      platform::find_function(library, "curl_easy_setopt", api.easy_setopt) &&
      platform::find_function(library, "curl_easy_getinfo", api.easy_getinfo) &&
      platform::find_function(library, "curl_easy_cleanup", api.easy_cleanup) &&
      platform::find_function(library, "curl_easy_strerror", api.easy_strerror) &&
      platform::find_function(library, "curl_easy_pause", api.easy_pause) &&
      platform::find_function(library, "curl_multi_init", api.multi_init) &&
      platform::find_function(library, "curl_multi_add_handle", api.multi_add_handle) &&
      platform::find_function(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
      platform::find_function(library, "curl_multi_perform", api.multi_perform) &&
      platform::find_function(library, "curl_multi_poll", api.multi_poll) &&
      platform::find_function(library, "curl_multi_timeout", api.multi_timeout) &&
      platform::find_function(library, "curl_multi_info_read", api.multi_info_read) &&
      platform::find_function(library, "curl_multi_cleanup", api.multi_cleanup) &&
      platform::find_function(library, "curl_multi_strerror", api.multi_strerror);
  if (!complete) return nullptr;
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &api;
}

// Loaded on the first request of the process; later requests reuse it (or its absence).
const CurlApi* curl_api() {
  static const CurlApi* const api = load_curl();
  return api;
}

// The longest single wait for socket activity; libcurl's own timers (the time limit
// among them) are checked at least this often.
constexpr long k_max_wait_ms = 1000;

// The most body bytes held between two reads; the transfer pauses beyond it.
constexpr std::size_t k_max_pending = 256 << 10;

}  // namespace

// One transfer driven through a multi handle, so that the caller can pull the body piece
// by piece: the head is complete once the blank line after a final (2xx..5xx) status line
// of the server's own response has arrived (a proxy's answer to CONNECT does not count);
// body bytes collect in `pending` until read, and the transfer pauses while it holds
// k_max_pending bytes, so that a fast server does not make it grow. A failure that ends the
// transfer after the head is kept for the body reads, which hand out the bytes that came
// before it first.
struct Response::Impl {
  explicit Impl(const CurlApi& curl_api) : api(curl_api) { error_text[0] = '\0'; }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (multi != nullptr && easy != nullptr) api.multi_remove_handle(multi, easy);
    if (easy != nullptr) api.easy_cleanup(easy);
    if (multi != nullptr) api.multi_cleanup(multi);
  }

  const CurlApi& api;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char error_text[CURL_ERROR_SIZE];

  long head_status = 0;  // status line of the header block being read
  bool head_complete = false;
  bool finished = false;
  std::string failure;  // empty when the transfer ended well (or has not ended)
  std::string pending;
  bool paused = false;  // the body callback paused the transfer

  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string redirect_url;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 404 Not Found", "HTTP/2 200": the code follows the first blank.
      const std::size_t space = line.find(' ');
      long code = 0;
      for (std::size_t i = space + 1;
           space != std::string_view::npos && i < line.size() && line[i] >= '0' && line[i] <= '9';
           ++i) {
        code = code * 10 + (line[i] - '0');
      }
      impl->head_status = code;
    } else if ((line == "\r\n" || line == "\n") && impl->head_status >= 200) {
      // Informational (1xx) blocks are skipped, and so is a proxy's "200 Connection
      // established", should libcurl pass it on: only the server's own response sets the
      // response code.
      long code = 0;
      impl->api.easy_getinfo(impl->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code != 0) impl->head_complete = true;
      impl->head_status = 0;
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->pending.size() >= k_max_pending) {
      // libcurl keeps these bytes and hands them over again once the transfer resumes.
      impl->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    impl->pending.append(data, size * count);
    return size * count;
  }

  std::string curl_failure(CURLcode code) const {
    std::string text = api.easy_strerror(code);
    if (error_text[0] != '\0') text += std::string(": ") + error_text;
    return text;
  }

  // Moves the transfer on until `done()` holds or the transfer has ended.
  template <class Done>
  void drive(Done done) {
    while (!done() && !finished) {
      int running = 0;
      const CURLMcode performed = api.multi_perform(multi, &running);
      if (performed != CURLM_OK) {
        finished = true;
        failure = api.multi_strerror(performed);
        return;
      }
      int queued = 0;
      while (CURLMsg* message = api.multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          if (message->data.result != CURLE_OK) failure = curl_failure(message->data.result);
        }
      }
      if (done() || finished) return;
      long wait_ms = -1;
      api.multi_timeout(multi, &wait_ms);
      if (wait_ms < 0 || wait_ms > k_max_wait_ms) wait_ms = k_max_wait_ms;
      if (wait_ms > 0) api.multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
  }
};

Response::Response(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

long Response::status() const { return m_impl->status; }

std::optional<std::uint64_t> Response::content_length() const { return m_impl->content_length; }

const std::string& Response::redirect_url() const { return m_impl->redirect_url; }

Result<Chunk> Response::read_chunk(std::string& chunk) {
  Impl& impl = *m_impl;
  impl.drive([&] { return !impl.pending.empty(); });
  if (!impl.pending.empty()) {
    chunk.clear();
    chunk.swap(impl.pending);
    if (impl.paused) {
      // Resuming may hand the held bytes to the body callback at once.
      impl.paused = false;
      impl.api.easy_pause(impl.easy, CURLPAUSE_CONT);
    }
    return Chunk::Data;
  }
  if (!impl.failure.empty()) return fail(impl.failure);
  return Chunk::End;
}

Result<Response> open_response(const ClientSettings& settings, const std::string& url,
                               Deadline deadline) {
  const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
  if (left_ms <= 0) {
    return fail("Timeout was reached: the limit of " +
                std::to_string(settings.total_time_limit.count()) +
                " ms for the whole download ran out");
  }
  const CurlApi* api = curl_api();
  if (api == nullptr) return fail("the HTTP library libcurl could not be loaded");

  auto impl = std::make_unique<Response::Impl>(*api);
  impl->easy = api->easy_init();
  impl->multi = api->multi_init();
  if (impl->easy == nullptr || impl->multi == nullptr) {
    return fail("the HTTP library could not start a transfer");
  }

  CURL* easy = impl->easy;
  // Redirects stay off here: Client::get follows them itself, checking every hop. Only
  // http and https are spoken. The proxy is libcurl's choice from the environment
  // (http_proxy, https_proxy, no_proxy), except that loopback addresses are always
  // reached directly. Server certificates are verified as libcurl does by default.
  bool ok =
      api->easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left_ms)) == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_ERRORBUFFER, impl->error_text) == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Response::Impl::on_header) == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_HEADERDATA, impl.get()) == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Response::Impl::on_body) == CURLE_OK &&
      api->easy_setopt(easy, CURLOPT_WRITEDATA, impl.get()) == CURLE_OK;
  if (ok && !settings.ca_file.empty()) {
    ok = api->easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.c_str()) == CURLE_OK;
  }
  if (ok && is_loopback_url(url)) {
    // An empty proxy name turns the proxy off, whatever the environment says.
    ok = api->easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK;
  }
  if (!ok) return fail("the HTTP library refused the request settings");
  // The proxy's answer to CONNECT stays out of the header callback. Older libcurl lacks
  // the option; the callback then tells that answer apart by itself.
  api->easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (api->multi_add_handle(impl->multi, easy) != CURLM_OK) {
    return fail("the HTTP library could not start a transfer");
  }

  Response::Impl& state = *impl;
  state.drive([&] { return state.head_complete; });
  // Once the head is complete there is a response, even when the connection failed right
  // after it (a server that states a length and closes): the body reads report that.
  if (!state.head_complete && !state.failure.empty()) return fail(state.failure);

  long status = 0;
  api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return fail("no response from the server");
  state.status = status;
  curl_off_t length = -1;
  if (api->easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    state.content_length = static_cast<std::uint64_t>(length);
  }
  char* location = nullptr;
  if (api->easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
      location != nullptr) {
    state.redirect_url = location;
  }
  return Response(std::move(impl));
}

}  // namespace pos::http
