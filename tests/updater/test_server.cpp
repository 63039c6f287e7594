/*
 * Gives the updater's tests HTTP and HTTPS endpoints on the local machine. TestServer runs a
 * cpp-httplib server on its own thread; start() must come before url(), because the port is known
 * only once it is bound. On POSIX, TlsIdentity makes a self-signed certificate at run time for the
 * HTTPS variant. On Windows, TlsServers instead uses servers started by a fixture, finds their
 * ports in files, adds their CA to the machine's root store and writes complete responses into
 * their folder.
 */
#include "test_server.hpp"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#else
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pos::test {

#ifndef _WIN32
namespace {

// The certificate is passed as both issuer and subject, as it signs itself. X509_add_ext appends a
// copy (-1 means at the end), so the local extension is freed here.
void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throw std::runtime_error("certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace

TlsIdentity::TlsIdentity(const std::filesystem::path& pem_file) : m_pem_file(pem_file) {
  m_key = EVP_EC_gen("P-256");
  m_certificate = X509_new();
  if (m_key == nullptr || m_certificate == nullptr) throw std::runtime_error("key generation");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows the
  // extensions added below.
  X509_set_version(m_certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(m_certificate), 1);
  // Valid from an hour ago until 24 hours from now, so a small difference between clocks does not
  // make it "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(m_certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(m_certificate), 24 * 3600);
  X509_set_pubkey(m_certificate, m_key);
  X509_NAME* name = X509_get_subject_name(m_certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(m_certificate, name);
  add_extension(m_certificate, NID_basic_constraints, "critical,CA:TRUE");
  // Clients that connect to an IP address look for it among the IP entries of this extension, so
  // the common name alone would not be enough.
  add_extension(m_certificate, NID_subject_alt_name, "IP:127.0.0.1");
  // Signing comes last because the signature covers every field set above; a later change would
  // invalidate it. The call returns the signature's size, and 0 on failure.
  if (X509_sign(m_certificate, m_key, EVP_sha256()) == 0) throw std::runtime_error("signing");

  // Only the certificate is written, for clients to trust; the private key stays in memory.
  std::FILE* out = std::fopen(m_pem_file.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + m_pem_file.string());
  PEM_write_X509(out, m_certificate);
  std::fclose(out);
}

TlsIdentity::~TlsIdentity() {
  X509_free(m_certificate);
  EVP_PKEY_free(m_key);
}

TestServer::TestServer(const TlsIdentity& identity)
    : m_server(std::make_unique<httplib::SSLServer>(identity.certificate(), identity.key())),
      m_scheme("https") {}
#endif

TestServer::TestServer() : m_server(std::make_unique<httplib::Server>()), m_scheme("http") {}

void TestServer::start() {
  // Runs before routing for each request, so requests that match no route are counted too.
  // Unhandled lets the normal handlers go on to answer.
  m_server->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    ++m_hits;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
  // listen_after_bind blocks until the server is stopped, hence the thread. The loop below keeps
  // start() from returning before the server is running.
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Handlers blocked in wait_for_release are let go first; otherwise the join would have to wait for
// them until their limit ran out. The thread is not joinable if start() was never called.
TestServer::~TestServer() {
  release();
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string TestServer::url(std::string_view path, std::string_view host) const {
  return m_scheme + "://" + std::string(host) + ":" + std::to_string(m_port) + std::string(path);
}

// The flag is set under the lock so that a handler between testing it and going to sleep cannot
// miss the signal. A handler that begins to wait later finds it set and returns at once.
void TestServer::release() {
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_released = true;
  }
  m_released_signal.notify_all();
}

void TestServer::wait_for_release(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> hold(m_lock);
  // The predicate covers both spurious wake-ups and a release that came first. Running out of time
  // also returns normally, so the caller cannot tell the two apart.
  m_released_signal.wait_for(hold, limit, [this] { return m_released; });
}

#ifdef _WIN32
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("the tls_servers fixture is not running: no " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Adds the PEM certificate `pem` to the machine's root store; adding it again changes
// nothing.
void trust_root_certificate(const std::string& pem) {
  // The first call has no buffer and only reports the decoded size; the second fills a buffer of
  // that size with the DER bytes.
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    throw std::runtime_error("the test CA is not a PEM certificate");
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (root == nullptr) throw std::runtime_error("cannot open the machine's root store");
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                      reinterpret_cast<const BYTE*>(der.data()),
                                                      size, CERT_STORE_ADD_USE_EXISTING, nullptr);
  // The outcome is already saved in `added`, so the store is closed on the failure path too,
  // before the throw.
  CertCloseStore(root, 0);
  if (!added) throw std::runtime_error("cannot add the test CA to the root store");
}

}  // namespace

TlsServers::TlsServers() : m_folder(POS_TLS_SERVERS_DIR) {
  // std::stoi stops at the first character that is not a digit, so a line end after the port
  // number does no harm.
  m_trusted_port = std::stoi(read_text(m_folder / "trusted.port"));
  m_untrusted_port = std::stoi(read_text(m_folder / "untrusted.port"));
  trust_root_certificate(read_text(m_folder / "ca.pem"));
}

std::string TlsServers::trusted_url(std::string_view path) const {
  return "https://localhost:" + std::to_string(m_trusted_port) + std::string(path);
}

std::string TlsServers::untrusted_url(std::string_view path) const {
  return "https://localhost:" + std::to_string(m_untrusted_port) + std::string(path);
}

// The file holds the whole response, status line and headers included, with Content-Length taken
// from `content`: 5 bytes give "Content-Length: 5". Binary mode matters on Windows, where text
// mode would turn each \r\n into \r\r\n. Serving the same name again replaces the file.
void TlsServers::serve(const std::string& name, std::string_view content) const {
  std::ofstream out(m_folder / "www" / name, std::ios::binary | std::ios::trunc);
  out << "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
      << content.size() << "\r\nConnection: close\r\n\r\n";
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Uses the same file form as serve(), so a name holds either content or a redirect, whichever was
// written last.
void TlsServers::redirect(const std::string& name, const std::string& location) const {
  std::ofstream out(m_folder / "www" / name, std::ios::binary | std::ios::trunc);
  out << "HTTP/1.1 302 Found\r\nLocation: " << location
      << "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}
#endif

}  // namespace pos::test
