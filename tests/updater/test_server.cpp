#include "test_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace pos::test {
namespace {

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
  X509_set_version(m_certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(m_certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(m_certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(m_certificate), 24 * 3600);
  X509_set_pubkey(m_certificate, m_key);
  X509_NAME* name = X509_get_subject_name(m_certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(m_certificate, name);
  add_extension(m_certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(m_certificate, NID_subject_alt_name, "IP:127.0.0.1");
  if (X509_sign(m_certificate, m_key, EVP_sha256()) == 0) throw std::runtime_error("signing");

  std::FILE* out = std::fopen(m_pem_file.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + m_pem_file.string());
  PEM_write_X509(out, m_certificate);
  std::fclose(out);
}

TlsIdentity::~TlsIdentity() {
  X509_free(m_certificate);
  EVP_PKEY_free(m_key);
}

TestServer::TestServer() : m_server(std::make_unique<httplib::Server>()), m_scheme("http") {}

TestServer::TestServer(const TlsIdentity& identity)
    : m_server(std::make_unique<httplib::SSLServer>(identity.certificate(), identity.key())),
      m_scheme("https") {}

void TestServer::start() {
  m_server->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    ++m_hits;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_released = true;
  }
  m_released_signal.notify_all();
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string TestServer::url(std::string_view path) const {
  return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void TestServer::wait_for_release(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> hold(m_lock);
  m_released_signal.wait_for(hold, limit, [this] { return m_released; });
}

}  // namespace pos::test
