#include "updater/http_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "raw_servers.hpp"
#include "test_server.hpp"
#include "test_util.hpp"

namespace pos::http {
namespace {

using namespace std::chrono_literals;

TEST(DownloadUrlRuleTest, AcceptsHttpsAndPlainHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.example.com/pos.exe", true},
      {"https://", true},
      {"http://localhost:8080/", true},
      {"http://localhost/pos.exe", true},
      {"http://localhost", true},
      {"http://127.0.0.1/", true},
      {"http://127.0.0.1:9/x?y#z", true},
      {"http://127.0.0.1?x", true},
      {"HTTPS://updates.example.com/pos.exe", false},
      {"Https://updates.example.com/pos.exe", false},
      {"http://updates.example.com/pos.exe", false},
      {"http://localhost.example.com/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost@example.com/x", false},
      {"http://user@localhost/x", false},
      {"http://localhost:80@example.com/x", false},
      {"http://localhost:/x", false},
      {"http://localhost:8o/x", false},
      {"http://LOCALHOST/x", false},
      {"http://127.0.0.2/x", false},
      {"http://[::1]/x", false},
      {"ftp://localhost/x", false},
      {" https://updates.example.com/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_allowed_download_url(c.url), c.allowed);
  }
}

TEST(LoopbackUrlTest, OnlyTheTwoLoopbackNamesBypassTheProxy) {
  // The rule that lets plain http through is the one that keeps a proxy out, for every
  // scheme and on every back end.
  const struct {
    const char* url;
    bool loopback;
  } cases[] = {
      {"https://localhost:8443/notice.json", true},
      {"https://127.0.0.1/", true},
      {"http://localhost", true},
      {"https://LOCALHOST/", false},
      {"https://[::1]:8443/", false},
      {"https://user@localhost/", false},
      {"https://updates.example.com/", false},
      {"localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_loopback_url(c.url), c.loopback);
  }
}

TEST(ReasonPhraseTest, StandardCodesHaveTheirPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(302), "Found");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(reason_phrase(599), "");
  EXPECT_EQ(reason_phrase(299), "");
  EXPECT_EQ(reason_phrase(0), "");
}

// Reads the whole body of `response`, or the read error.
Result<std::string> read_body(Response& response) {
  std::string body;
  std::string chunk;
  while (true) {
    auto read = response.read_chunk(chunk);
    if (!read) return fail(read.error());
    if (*read == Chunk::End) return body;
    body += chunk;
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello, terminal", "application/octet-stream");
    });
    server.routes().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset < 3000) {
                                           const std::string block(1000, 'z');
                                           sink.write(block.data(), block.size());
                                         } else {
                                           sink.done();
                                         }
                                         return true;
                                       });
    });
    server.routes().Get(
        R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
          const int left = std::stoi(req.matches[1]);
          if (left == 0) {
            res.set_content("arrived", "text/plain");
          } else {
            res.set_redirect(server.url("/hop/" + std::to_string(left - 1)), 301 + (left % 2) * 6);
          }
        });
    server.routes().Get("/away", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost.example.com/pos.exe");
    });
    server.routes().Get("/relative", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello", 303);
    });
    server.routes().Get("/missing",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.routes().Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
      server.wait_for_release();
      res.set_content("late", "text/plain");
    });
    // Each hop takes half a second to answer; hop 0 then sends ten bytes, one every 100 ms.
    server.routes().Get(
        R"(/slow-hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
          const int left = std::stoi(req.matches[1]);
          if (left == 0) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                               if (offset == 10) {
                                                 sink.done();
                                                 return true;
                                               }
                                               std::this_thread::sleep_for(100ms);
                                               return sink.write("x", 1);
                                             });
          } else {
            std::this_thread::sleep_for(500ms);
            res.set_redirect(server.url("/slow-hop/" + std::to_string(left - 1)));
          }
        });
    server.routes().Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("begin", 5);
                                         server.wait_for_release();
                                         return false;
                                       });
    });
    server.start();
  }

  Client client{ClientSettings{}};
  test::TestServer server;
};

TEST_F(HttpClientTest, ReadsStatusLengthAndBody) {
  auto response = client.get(server.url("/hello"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->content_length(), 15u);
  EXPECT_EQ(*read_body(*response), "hello, terminal");
}

TEST_F(HttpClientTest, ChunkedBodyHasNoStatedLength) {
  auto response = client.get(server.url("/chunked"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->content_length(), std::nullopt);
  EXPECT_EQ(*read_body(*response), std::string(3000, 'z'));
}

TEST_F(HttpClientTest, ErrorStatusIsAResponse) {
  auto response = client.get(server.url("/missing"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 404);
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects) {
  auto ten = client.get(server.url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(*read_body(*ten), "arrived");

  auto relative = client.get(server.url("/relative"));
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(*read_body(*relative), "hello, terminal");

  auto eleven = client.get(server.url("/hop/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "too many redirects (more than 10)");
}

TEST_F(HttpClientTest, RefusesRedirectToAUrlOutsideTheRule) {
  const int before = server.hits();
  auto response = client.get(server.url("/away"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "redirect to a refused URL: http://localhost.example.com/pos.exe");
  EXPECT_EQ(server.hits(), before + 1);
}

TEST_F(HttpClientTest, TimeLimitCoversTheWholeRequest) {
  const Client hasty(ClientSettings{250ms, {}});
  auto before_head = hasty.get(server.url("/stall-head"));
  ASSERT_FALSE(before_head);
  EXPECT_NE(before_head.error().find("Timeout"), std::string::npos) << before_head.error();

  auto during_body = hasty.get(server.url("/stall-body"));
  ASSERT_TRUE(during_body) << during_body.error();
  auto body = read_body(*during_body);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("Timeout"), std::string::npos) << body.error();
}

TEST_F(HttpClientTest, TimeLimitCoversRedirectsAndBodyTogether) {
  // Every hop and the body alone fit the limit easily; together they do not.
  const Client hasty(ClientSettings{2000ms, {}});
  auto long_chain = hasty.get(server.url("/slow-hop/5"));  // 2.5 s of redirects
  ASSERT_FALSE(long_chain);
  EXPECT_NE(long_chain.error().find("Timeout"), std::string::npos) << long_chain.error();

  auto short_chain = hasty.get(server.url("/slow-hop/3"));  // 1.5 s, then 1 s of body
  ASSERT_TRUE(short_chain) << short_chain.error();
  auto body = read_body(*short_chain);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("Timeout"), std::string::npos) << body.error();
}

TEST_F(HttpClientTest, ConnectionRefusedIsNoResponse) {
  auto response = client.get("http://127.0.0.1:1/pos.exe");
  EXPECT_FALSE(response);
}

#ifndef _WIN32
class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello over tls", "application/octet-stream");
    });
    server.routes().Get("/down", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:1/pos.exe");
    });
    server.start();
  }

  test::TempDir dir;
  test::TlsIdentity identity{dir.path() / "server.pem"};
  test::TestServer server{identity};
};

TEST_F(HttpsClientTest, UntrustedCertificateIsRefused) {
  const Client client{ClientSettings{}};
  auto response = client.get(server.url("/hello"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
}

TEST_F(HttpsClientTest, TrustedCertificateIsAccepted) {
  const Client client{ClientSettings{120s, identity.pem_file().string()}};
  auto response = client.get(server.url("/hello"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(*read_body(*response), "hello over tls");
}

TEST_F(HttpsClientTest, HeadFollowedByTheEndOfTheConnectionIsAResponse) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
  test::RawServer plain(reply);
  test::RawServer secure(reply, identity);
  const Client client{ClientSettings{120s, identity.pem_file().string()}};
  for (const std::string& url : {plain.url("/pos.exe"), secure.url("/pos.exe")}) {
    SCOPED_TRACE(url);
    auto response = client.get(url);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->content_length(), 100u);
    std::string chunk;
    auto first = response->read_chunk(chunk);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(*first, Chunk::Data);
    EXPECT_EQ(chunk, "0123456789");
    // The other 90 stated bytes never come: the next read fails, it is not the end.
    const auto rest = response->read_chunk(chunk);
    EXPECT_FALSE(rest.has_value()) << "read as a chunk or as the end of the body";
  }
}

TEST_F(HttpsClientTest, GoesThroughTheSystemProxyButNotToLoopbackHosts) {
  test::ConnectProxy proxy;
  const test::ScopedSystemProxy through(proxy);
  const Client client{ClientSettings{120s, identity.pem_file().string()}};
  const std::string proxied = server.url("/hello", test::k_proxy_only_host);
  auto response = client.get(proxied);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(*read_body(*response), "hello over tls");
  const std::string target = proxied.substr(8, proxied.find('/', 8) - 8);
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{target});

  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto direct = client.get(server.url("/hello", host));
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(*read_body(*direct), "hello over tls");
  }
  EXPECT_EQ(proxy.targets().size(), 1u);
}

TEST_F(HttpsClientTest, NeverStepsDownToPlainHttp) {
  const Client client{ClientSettings{120s, identity.pem_file().string()}};
  auto response = client.get(server.url("/down"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(),
            "redirect from https to plain http refused: http://127.0.0.1:1/pos.exe");
}

#else

// HTTPS through WinHTTP, against the servers of the tls_servers fixture: trust comes from
// the system's root store, into which the fixture's test CA was put.
class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { servers.serve("hello-client", "hello over tls"); }

  test::TlsServers servers;
};

TEST_F(HttpsClientTest, UntrustedCertificateIsRefused) {
  const Client client{ClientSettings{}};
  auto response = client.get(servers.untrusted_url("/hello-client"));
  ASSERT_FALSE(response);
  // Which WinHTTP error a rejected certificate gives differs between Windows and wine.
  EXPECT_NE(response.error().find("TLS failure"), std::string::npos) << response.error();
}

TEST_F(HttpsClientTest, TrustedCertificateIsAccepted) {
  const Client client{ClientSettings{}};
  auto response = client.get(servers.trusted_url("/hello-client"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(*read_body(*response), "hello over tls");
}

TEST_F(HttpsClientTest, NeverStepsDownToPlainHttp) {
  servers.redirect("down", "http://127.0.0.1:1/pos.exe");
  const Client client{ClientSettings{}};
  auto response = client.get(servers.trusted_url("/down"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(),
            "redirect from https to plain http refused: http://127.0.0.1:1/pos.exe");
}

TEST_F(HttpsClientTest, HeadFollowedByTheEndOfTheConnectionIsAResponse) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
  servers.serve_raw("short-client", reply);
  test::RawServer plain(reply);
  // Wine does not notice s_server closing a TLS connection: there the body read ends with
  // the time limit instead, which still leaves a loaded machine time for the head.
  const Client client{ClientSettings{15s, {}}};
  for (const std::string& url : {plain.url("/pos.exe"), servers.trusted_url("/short-client")}) {
    SCOPED_TRACE(url);
    auto response = client.get(url);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->content_length(), 100u);
    auto body = read_body(*response);
    EXPECT_FALSE(body);
  }
}

TEST_F(HttpsClientTest, GoesThroughTheSystemProxyButNotToLoopbackHosts) {
  test::ConnectProxy proxy;
  const test::ScopedSystemProxy through(proxy);
  const Client client{ClientSettings{}};
  const std::string proxied = servers.proxied_url();
  auto response = client.get(proxied);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  std::string chunk;
  auto first = response->read_chunk(chunk);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(*first, Chunk::Data);
  EXPECT_NE(chunk.find("<HTML>"), std::string::npos) << chunk;
  const std::string target = proxied.substr(8, proxied.find('/', 8) - 8);
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{target});

  auto direct = client.get(servers.trusted_url("/hello-client"));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*read_body(*direct), "hello over tls");
  EXPECT_EQ(proxy.targets().size(), 1u);
}

TEST_F(HttpsClientTest, CertificateFileOfItsOwnIsRefused) {
  const Client client{ClientSettings{120s, "ca.pem"}};
  auto response = client.get(servers.trusted_url("/hello-client"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(),
            "a certificate file cannot be given to WinHTTP: the system's root store decides "
            "which servers are trusted");
}

#endif

}  // namespace
}  // namespace pos::http
