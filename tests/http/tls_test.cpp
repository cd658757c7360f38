// HTTPS against a TLS server on loopback whose certificate a test authority signed at test time:
// the client accepts it only when it chains to an authority the client trusts and names the host
// it was asked for, and refuses it otherwise with curl's own reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/curl_http.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_certificates.hpp"

#include <httplib.h>

namespace kivora::platform {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

// One route, GET /hello, over TLS on 127.0.0.1.
class TlsServer {
 public:
  explicit TlsServer(const support::TestAuthority::ServerFiles& files)
      : server_(files.certificate.c_str(), files.key.c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("tls server: certificate or key not usable");
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello over TLS", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("tls server: cannot bind to 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }
  ~TlsServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_) + "/hello";
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(CurlHttpTls, AServerCertificateIsAcceptedOnlyFromATrustedAuthorityForTheHostAsked) {
  support::ScratchFolder folder("tls");
  const support::TestAuthority trusted("kivora test authority");
  const support::TestAuthority stranger("another test authority");
  const auto caFile = folder.Path() / "trusted-authority.pem";
  trusted.WriteCertificate(caFile);
  const std::string loopbackNames = "IP:127.0.0.1,DNS:localhost";

  const struct {
    const char* name;
    const support::TestAuthority& issuer;
    std::string names;
    bool trustTheTestAuthority;
    const char* expectedError;  // a part of curl's text; "" for success
  } cases[] = {
      {"signed by the trusted authority", trusted, loopbackNames, true, ""},
      {"signed by another authority", stranger, loopbackNames, true, "SSL certificate problem"},
      {"signed by the trusted authority for another host", trusted, "DNS:elsewhere.invalid", true,
       "no alternative certificate subject name matches"},
      // Whether the system has a bundle of authorities or none, the test's is not among them.
      {"the system's authorities only", trusted, loopbackNames, false, "certificate"},
  };
  int issued = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(
        c.issuer.IssueServerCertificate(folder.Path(), "server" + std::to_string(issued++), c.names));
    CurlHttpOptions options;
    if (c.trustTheTestAuthority) options.caFile = caFile.string();
    // The client goes before the server, closing its connection, so the server's stop has no
    // kept connection to wait for.
    CurlHttp http(options);
    Request request = http.GetText(server.Url("127.0.0.1"), {}, Traffic::Counted);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!request.IsDone() && std::chrono::steady_clock::now() < deadline) {
      http.Poll();
      http.Wait(5);
    }
    ASSERT_TRUE(request.IsDone());
    if (std::string(c.expectedError).empty()) {
      EXPECT_EQ(request.Error(), "");
      EXPECT_EQ(request.Text(), "hello over TLS");
    } else {
      EXPECT_THAT(request.Error(), HasSubstr(c.expectedError));
      EXPECT_EQ(request.Text(), "");
    }
  }
}

}  // namespace
}  // namespace kivora::platform
