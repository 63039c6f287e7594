// The WinHTTP back end of the HTTP client. WinHTTP is part of Windows, so nothing is
// shipped with the terminal; like libcurl on POSIX it is loaded with the platform's
// library loader on the first request (from the system folder only), so a run that
// downloads nothing never pays for loading it. winhttp.h supplies only the declarations.
// Redirects stay off here (Client::get follows them, checking every hop), and the
// download's deadline is kept by this file: the time left is set on the request before
// every blocking call, because WinHTTP's own limits count per call, not per request.
//
// Proxies: loopback hosts are always reached directly. Other hosts go through the proxy
// that WinHTTP's own configuration names, when it names one (set by an administrator with
// "netsh winhttp set proxy"; wine also takes it from the http_proxy variable), and
// otherwise through the automatic proxy (the user's settings, a configuration script or
// discovery; Windows 8.1 and later), or WinHTTP's default where that is refused.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "updater/http_client.hpp"

namespace pos::http {
namespace {

using Clock = std::chrono::steady_clock;

// The largest piece handed out by one read_chunk.
constexpr DWORD k_max_chunk = 1 << 20;

// The WinHTTP functions we use, resolved once per process.
struct WinHttpApi {
  decltype(&WinHttpCrackUrl) crack_url = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) open_request = nullptr;
  decltype(&WinHttpSetOption) set_option = nullptr;
  decltype(&WinHttpSetTimeouts) set_timeouts = nullptr;
  decltype(&WinHttpSendRequest) send_request = nullptr;
  decltype(&WinHttpReceiveResponse) receive_response = nullptr;
  decltype(&WinHttpQueryHeaders) query_headers = nullptr;
  decltype(&WinHttpQueryDataAvailable) query_data_available = nullptr;
  decltype(&WinHttpReadData) read_data = nullptr;
  decltype(&WinHttpCloseHandle) close_handle = nullptr;
  decltype(&WinHttpGetDefaultProxyConfiguration) get_default_proxy = nullptr;
};

const WinHttpApi* load_winhttp() {
  void* library = platform::load_library("winhttp.dll");
  if (library == nullptr) return nullptr;
  static WinHttpApi api;
  const bool complete =
      platform::find_function(library, "WinHttpCrackUrl", api.crack_url) &&
      platform::find_function(library, "WinHttpOpen", api.open) &&
      platform::find_function(library, "WinHttpConnect", api.connect) &&
      platform::find_function(library, "WinHttpOpenRequest", api.open_request) &&
      platform::find_function(library, "WinHttpSetOption", api.set_option) &&
      platform::find_function(library, "WinHttpSetTimeouts", api.set_timeouts) &&
      platform::find_function(library, "WinHttpSendRequest", api.send_request) &&
      platform::find_function(library, "WinHttpReceiveResponse", api.receive_response) &&
      platform::find_function(library, "WinHttpQueryHeaders", api.query_headers) &&
      platform::find_function(library, "WinHttpQueryDataAvailable", api.query_data_available) &&
      platform::find_function(library, "WinHttpReadData", api.read_data) &&
      platform::find_function(library, "WinHttpCloseHandle", api.close_handle) &&
      platform::find_function(library, "WinHttpGetDefaultProxyConfiguration",
                              api.get_default_proxy);
  return complete ? &api : nullptr;
}

// Loaded on the first request of the process; later requests reuse it (or its absence).
const WinHttpApi* winhttp_api() {
  static const WinHttpApi* const api = load_winhttp();
  return api;
}

// Owns one WinHTTP handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET handle) : m_handle(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    std::swap(m_handle, other.m_handle);
    return *this;
  }
  ~Handle() {
    // A handle exists only once the library is loaded.
    if (m_handle != nullptr) winhttp_api()->close_handle(m_handle);
  }
  // Not const: the calls made with the handle change the WinHTTP object it names.
  HINTERNET get() { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  HINTERNET m_handle = nullptr;
};

struct ErrorName {
  DWORD code;
  const char* text;
};

// Descriptions of the failures a download meets; WinHTTP's own message table is not
// present everywhere. Everything about the secure channel and the server's certificate
// begins "TLS failure": which code a rejected certificate yields differs between systems.
constexpr ErrorName k_error_names[] = {
    {ERROR_WINHTTP_TIMEOUT, "Timeout was reached"},
    {ERROR_WINHTTP_INVALID_URL, "the URL does not parse"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "the URL scheme is neither http nor https"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the host name could not be resolved"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "could not connect to the server"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "the connection was reset or closed"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server's response does not parse"},
    {ERROR_WINHTTP_SECURE_FAILURE, "TLS failure: the server certificate was not accepted"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
     "TLS failure: the server certificate is expired or not yet valid"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
     "TLS failure: the server certificate does not name the host"},
    {ERROR_WINHTTP_SECURE_INVALID_CA,
     "TLS failure: the server certificate comes from an untrusted authority"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "TLS failure: the server certificate is invalid"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "TLS failure: the server certificate was revoked"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
     "TLS failure: no secure channel could be set up (for instance, the server certificate "
     "was not accepted)"},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED,
     "TLS failure: the server asks for a client certificate"},
};

// "{step}: {description} (WinHTTP error {code})", or the system's text for codes outside
// WinHTTP's range.
std::string failure_text(const char* step, DWORD code) {
  for (const ErrorName& name : k_error_names) {
    if (name.code == code) {
      return std::string(step) + ": " + name.text + " (WinHTTP error " + std::to_string(code) + ")";
    }
  }
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    return std::string(step) + ": WinHTTP error " + std::to_string(code);
  }
  return std::string(step) + ": " + platform::system_error_text(static_cast<int>(code));
}

bool starts_with_scheme(std::string_view reference) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (reference.empty() || !is_alpha(reference[0])) return false;
  for (char c : reference.substr(1)) {
    if (c == ':') return true;
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Removes "." and ".." segments from an absolute path.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 1;  // after the leading "/"
  bool ends_in_directory = false;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    ends_in_directory = segment == "." || segment == "..";
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (ends_in_directory || out.empty()) out += '/';
  return out;
}

// The absolute URL that `reference` (a Location header) names relative to `base`.
std::string resolve_reference(std::string_view base, std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  if (starts_with_scheme(reference)) return std::string(reference);
  base = base.substr(0, base.find('#'));
  const std::size_t scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return std::string(reference);
  const std::string_view scheme = base.substr(0, scheme_end);
  if (reference.starts_with("//")) return std::string(scheme) + ":" + std::string(reference);
  const std::size_t path_start = base.find_first_of("/?", scheme_end + 3);
  const std::string_view origin = base.substr(0, path_start);
  std::string_view base_path =
      path_start == std::string_view::npos
          ? std::string_view()
          : base.substr(path_start, base.find('?', path_start) - path_start);
  if (reference.empty()) return std::string(base);
  if (reference.starts_with('?')) {
    return std::string(origin) + std::string(base_path.empty() ? "/" : base_path) +
           std::string(reference);
  }
  const std::size_t query = reference.find('?');
  const std::string_view reference_path = reference.substr(0, query);
  const std::string_view reference_query =
      query == std::string_view::npos ? std::string_view() : reference.substr(query);
  std::string merged;
  if (reference_path.starts_with('/')) {
    merged = reference_path;
  } else {
    if (base_path.empty()) base_path = "/";
    merged =
        std::string(base_path.substr(0, base_path.rfind('/') + 1)) + std::string(reference_path);
  }
  return std::string(origin) + remove_dot_segments(merged) + std::string(reference_query);
}

// A header of the response as text, or nothing when the response has none.
std::optional<std::wstring> query_text(const WinHttpApi& api, HINTERNET request, DWORD which) {
  DWORD bytes = 0;
  api.query_headers(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                    WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!api.query_headers(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                         WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

std::optional<std::uint64_t> parse_length(std::wstring_view text) {
  while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == L' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - L'0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// True when WinHTTP's own configuration names a proxy.
bool default_configuration_names_proxy(const WinHttpApi& api) {
  WINHTTP_PROXY_INFO info{};
  if (!api.get_default_proxy(&info)) return false;
  const bool named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
                     info.lpszProxy != nullptr && info.lpszProxy[0] != L'\0';
  if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  return named;
}

// A session whose requests to `url` take the route the file's opening comment describes.
HINTERNET open_session(const WinHttpApi& api, std::string_view url) {
  // No user agent: the request carries no headers of our own.
  const auto open = [&api](DWORD access) {
    return api.open(nullptr, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  };
  if (is_loopback_url(url)) return open(WINHTTP_ACCESS_TYPE_NO_PROXY);
  if (!default_configuration_names_proxy(api)) {
    if (HINTERNET automatic = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY)) return automatic;
  }
  return open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
}

}  // namespace

// One request and its handles: the session, the connection and the request itself,
// closed in the reverse order (the members' order of destruction). The deadline is the
// whole download's, redirects included. Used by one thread at a time.
struct Response::Impl {
  explicit Impl(const WinHttpApi& winhttp) : api(winhttp) {}

  const WinHttpApi& api;
  Handle session;
  Handle connection;
  Handle request;
  Clock::time_point deadline;
  std::chrono::milliseconds limit{0};

  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string redirect_url;
  std::uint64_t received = 0;
  bool finished = false;

  // The time left in milliseconds, or a failure of `step` once none is left.
  Result<int> time_left(const char* step) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(timeout_text(step));
    return static_cast<int>(std::min<long long>(left, INT_MAX));
  }

  // Hands the time left to the session's limits, which its connections start from.
  Result<void> arm_session(const char* step) {
    auto left = time_left(step);
    if (!left) return fail(left.error());
    api.set_timeouts(session.get(), *left, *left, *left, *left);
    return {};
  }

  // Hands the time left to the request's own limits; fails once none is left.
  Result<void> arm(const char* step) {
    auto left = time_left(step);
    if (!left) return fail(left.error());
    const int ms = *left;
    api.set_timeouts(request.get(), ms, ms, ms, ms);
    DWORD response_ms = static_cast<DWORD>(ms);
    api.set_option(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                   sizeof response_ms);
    return {};
  }

  // The text of the failed `step`. A timeout code, or any failure at the deadline, is the
  // time limit's: the request's own limits were set to the time left, and their timers
  // may fire a few milliseconds before ours (wine reports the socket's WSAETIMEDOUT).
  std::string failed(const char* step, DWORD code) const {
    const bool timeout_code = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT ||
                              code == ERROR_TIMEOUT || code == ERROR_SEM_TIMEOUT;
    if (timeout_code || Clock::now() + std::chrono::milliseconds(50) >= deadline) {
      return timeout_text(step);
    }
    return failure_text(step, code);
  }

  std::string timeout_text(const char* step) const {
    return std::string(step) + ": Timeout was reached (limit " + std::to_string(limit.count()) +
           " ms for the whole download)";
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
  if (impl.finished) return Chunk::End;
  if (auto armed = impl.arm("reading the body"); !armed) return fail(armed.error());
  DWORD available = 0;
  if (!impl.api.query_data_available(impl.request.get(), &available)) {
    return fail(impl.failed("reading the body", GetLastError()));
  }
  if (available == 0) {
    impl.finished = true;
    if (impl.content_length && impl.received < *impl.content_length) {
      return fail("reading the body: the connection closed with " +
                  std::to_string(*impl.content_length - impl.received) + " bytes missing");
    }
    return Chunk::End;
  }
  chunk.resize(std::min(available, k_max_chunk));
  DWORD read = 0;
  if (!impl.api.read_data(impl.request.get(), chunk.data(), static_cast<DWORD>(chunk.size()),
                          &read)) {
    return fail(impl.failed("reading the body", GetLastError()));
  }
  chunk.resize(read);
  impl.received += read;
  if (read == 0) {
    impl.finished = true;
    return Chunk::End;
  }
  return Chunk::Data;
}

Result<Response> open_response(const ClientSettings& settings, const std::string& url,
                               Deadline deadline) {
  if (!settings.ca_file.empty()) {
    return fail(
        "a certificate file cannot be given to WinHTTP: the system's root store decides "
        "which servers are trusted");
  }
  const WinHttpApi* api = winhttp_api();
  if (api == nullptr) return fail("the HTTP library winhttp.dll could not be loaded");
  auto impl = std::make_unique<Response::Impl>(*api);
  impl->limit = settings.total_time_limit;
  impl->deadline = deadline;

  const std::wstring wide_url = platform::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!api->crack_url(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
    return fail(failure_text("parsing the URL", GetLastError()));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail(failure_text("parsing the URL", ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment stays with the client.
  if (const auto fragment = target.find(L'#'); fragment != std::wstring::npos) {
    target.resize(fragment);
  }
  if (target.empty()) target = L"/";

  impl->session = Handle(open_session(*api, url));
  if (!impl->session) return fail(failure_text("starting WinHTTP", GetLastError()));
  if (auto armed = impl->arm_session("connecting"); !armed) return fail(armed.error());

  impl->connection = Handle(api->connect(impl->session.get(), host.c_str(), parts.nPort, 0));
  if (!impl->connection) return fail(failure_text("connecting", GetLastError()));
  const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  impl->request =
      Handle(api->open_request(impl->connection.get(), L"GET", target.c_str(), nullptr,
                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
  if (!impl->request) return fail(failure_text("opening the request", GetLastError()));

  HINTERNET request = impl->request.get();
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  if (!api->set_option(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
      !api->set_option(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                       sizeof no_redirects)) {
    return fail(failure_text("turning off redirects", GetLastError()));
  }

  if (auto armed = impl->arm("sending the request"); !armed) return fail(armed.error());
  if (!api->send_request(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         0)) {
    return fail(impl->failed("sending the request", GetLastError()));
  }
  if (auto armed = impl->arm("receiving the response"); !armed) return fail(armed.error());
  if (!api->receive_response(request, nullptr)) {
    return fail(impl->failed("receiving the response", GetLastError()));
  }

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!api->query_headers(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                          WINHTTP_NO_HEADER_INDEX) ||
      status == 0) {
    return fail("no response from the server");
  }
  impl->status = static_cast<long>(status);
  // A chunked body states no length, whatever else the headers say.
  const auto encoding = query_text(*api, request, WINHTTP_QUERY_TRANSFER_ENCODING);
  const bool chunked = encoding && encoding->find(L"chunked") != std::wstring::npos;
  if (!chunked) {
    if (const auto length = query_text(*api, request, WINHTTP_QUERY_CONTENT_LENGTH)) {
      impl->content_length = parse_length(*length);
    }
  }
  if (status >= 300 && status <= 399) {
    if (const auto location = query_text(*api, request, WINHTTP_QUERY_LOCATION)) {
      impl->redirect_url = resolve_reference(url, platform::from_wide(*location));
    }
  }
  return Response(std::move(impl));
}

}  // namespace pos::http
