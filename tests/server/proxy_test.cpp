// The server behind a reverse proxy: which peers' forwarded client address is believed, and how
// every per-address limit then counts the client instead of the proxy.

#include "support/raw_connection.hpp"
#include "test_server.hpp"

#include "server/trusted_proxies.hpp"
#include "wire/push.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kivora::server::test {

using support::RawConnection;
using support::StatusOf;
using support::BodyOf;
using support::PostRequest;
namespace {

using namespace std::chrono_literals;

constexpr const char* kProxy = "127.0.0.5";

TEST(TrustedProxiesTest, NetworksMatchTheirAddressesWhicheverWayTheyAreWritten) {
  TrustedProxies proxies;
  for (const char* network : {"127.0.0.5", "10.0.0.0/8", "192.168.7.129/25", "2001:db8::/32", "::1"}) {
    proxies.Add(network);
  }
  struct Case {
    const char* peer;
    bool trusted;
  };
  const Case cases[] = {
      {"127.0.0.5", true},
      {"127.0.0.6", false},
      {"10.255.0.1", true},
      {"11.0.0.1", false},
      {"::ffff:10.1.2.3", true},  // an IPv4 peer on a dual-stack socket
      {"192.168.7.128", true},
      {"192.168.7.127", false},
      {"2001:db8:ffff::1", true},
      {"2001:db9::1", false},
      {"::1", true},
      {"::2", false},
      {"::a00:1", false},  // the bytes of 10.0.0.1, but not an IPv4 address
      {"", false},
      {"localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(proxies.Trusts(c.peer), c.trusted) << c.peer;
  EXPECT_FALSE(TrustedProxies().Trusts("127.0.0.1"));

  TrustedProxies everyone;
  everyone.Add("0.0.0.0/0");
  EXPECT_TRUE(everyone.Trusts("203.0.113.9"));
  EXPECT_FALSE(everyone.Trusts("::1")) << "an IPv4 network holds no IPv6 address";

  for (const char* bad : {"", "proxy.example", "10.0.0.0/33", "::/129", "10.0.0.1/", "10.0.0.1/x", "/8",
                          "10.0.0.1/8/8", "10.0.0.1 "}) {
    EXPECT_THROW(TrustedProxies().Add(bad), std::invalid_argument) << bad;
  }
}

TEST(TrustedProxiesTest, OnlyASingleAddressIsAForwardedClient) {
  struct Case {
    const char* header;
    std::optional<std::string> client;
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {" 203.0.113.7\t", "203.0.113.7"},
      {"2001:DB8:0:0::1", "2001:db8::1"},  // one client is one key however it is spelt
      {"203.0.113.7, 10.0.0.1", std::nullopt},
      {"203.0.113.7:443", std::nullopt},
      {"[2001:db8::1]", std::nullopt},
      {"unknown", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TrustedProxies::ForwardedClient(c.header), c.client) << c.header;
}

ServerSettings BehindProxy(const std::function<void(ServerSettings&)>& change) {
  ServerSettings settings;
  settings.http.trustedProxies.Add(kProxy);
  change(settings);
  return settings;
}

// The status of one request sent on a connection of its own from the address `from`.
int StatusFrom(int port, const char* from, const std::string& request) {
  RawConnection connection(port, from);
  if (!connection.Send(request)) return 0;
  return StatusOf(connection.Receive());
}

std::string CodeRequestFor(const std::string& headers) {
  // An unknown address: nothing is mailed, yet the request counts against its client.
  return PostRequest("/backend/SendCode.php?", "Email=nobody%40orvanta.example&Code=000000",
                     "Content-Type: application/x-www-form-urlencoded\r\n" + headers);
}

std::string Forwarding(const std::string& client) {
  return std::string(kForwardedClientHeader) + ": " + client + "\r\n";
}

TEST(ProxyTest, TheCodeLimitCountsTheForwardedClientOnlyFromATrustedPeer) {
  TestServer server(BehindProxy([](ServerSettings& settings) { settings.codeMail.requestsPerClient = 3; }));
  const int port = server.Port();

  // A peer that is not trusted cannot spread its requests over made-up clients.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(StatusFrom(port, "127.0.0.9", CodeRequestFor(Forwarding("203.0.113." + std::to_string(i)))),
              200);
  }
  EXPECT_EQ(StatusFrom(port, "127.0.0.9", CodeRequestFor(Forwarding("203.0.113.99"))), 429);

  // Through the proxy, many clients are counted one by one, and none of them against the proxy.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(StatusFrom(port, kProxy, CodeRequestFor(Forwarding("198.51.100." + std::to_string(i)))), 200)
        << i;
  }
  // One client through the proxy has its own share, however it reaches the server.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(StatusFrom(port, kProxy, CodeRequestFor(Forwarding("192.0.2.1"))), 200);
  EXPECT_EQ(StatusFrom(port, kProxy, CodeRequestFor(Forwarding("192.0.2.1"))), 429);

  // A request from the proxy without exactly one well-formed address is the proxy's own: these
  // four share one count, which the ten above did not touch.
  const std::string malformed[] = {
      "",
      Forwarding("not an address"),
      Forwarding("192.0.2.7, 192.0.2.8"),
      Forwarding("192.0.2.9") + Forwarding("192.0.2.10"),
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(StatusFrom(port, kProxy, CodeRequestFor(malformed[i])), i < 3 ? 200 : 429) << malformed[i];
  }
}

std::string PollRequest(const std::string& deviceId, const std::string& client) {
  return std::string("GET ") + wire::kPushPollPath + "?app_id=" + wire::kDemoPushAppId +
         "&device_id=" + deviceId + "&ack=0&wait=20 HTTP/1.1\r\nHost: t\r\n" + Forwarding(client) + "\r\n";
}

std::string HealthRequest(const std::string& client) {
  return "GET /healthz HTTP/1.1\r\nHost: t\r\n" + Forwarding(client) + "\r\n";
}

TEST(ProxyTest, TheConnectionCapCountsTheClientsOfAProxyNotTheProxy) {
  TestServer server(
      BehindProxy([](ServerSettings& settings) {
        settings.http.maxConnectionsPerAddress = 3;
        settings.push.maxWaitingPollsPerAddress = 3;  // polls that fill the share
      }));
  const int port = server.Port();

  // Twice the cap from the proxy, each kept alive after a request: none is refused.
  std::vector<std::unique_ptr<RawConnection>> pool;
  for (int i = 0; i < 6; ++i) {
    pool.push_back(std::make_unique<RawConnection>(port, kProxy));
    ASSERT_TRUE(pool.back()->Send(HealthRequest("198.51.100." + std::to_string(i))));
    ASSERT_EQ(StatusOf(pool.back()->Receive()), 200) << i;
  }
  // One client's requests may follow each other down one connection: it is counted per request.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool[0]->Send(HealthRequest("198.51.100.77")));
    ASSERT_EQ(StatusOf(pool[0]->Receive()), 200) << i;
  }

  // Three polls that wait fill the share of the client they were forwarded for.
  TestClient client(port);
  const std::string patient = "127.0.0.7";
  for (int i = 0; i < 3; ++i) {
    auto device = client.PostForm(wire::kPushRegisterPath, {{wire::kPushAppIdField, wire::kDemoPushAppId}});
    ASSERT_EQ(device.status, 200);
    ASSERT_TRUE(pool[static_cast<std::size_t>(i)]->Send(PollRequest(device.body, patient)));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.WaitingPolls() == 3; })) << server.WaitingPolls();

  // That client's next request through the proxy is answered 429; the proxy's connection was
  // not at fault, so it gets an answer rather than a close it would count against the server.
  ASSERT_TRUE(pool[3]->Send(HealthRequest(patient)));
  auto refused = pool[3]->Receive();
  EXPECT_EQ(StatusOf(refused), 429);
  EXPECT_EQ(BodyOf(refused), "Too many connections");
  // Its own connection is counted with the ones forwarded for it, and another client is served.
  RawConnection direct(port, patient.c_str());
  EXPECT_TRUE(direct.ClosedWithin(10s));
  ASSERT_TRUE(pool[4]->Send(HealthRequest("198.51.100.200")));
  EXPECT_EQ(StatusOf(pool[4]->Receive()), 200);
}

TEST(ProxyTest, AProxysIdleConnectionsMakeRoomWhenConnectionsRunShort) {
  TestServer server(BehindProxy([](ServerSettings& settings) { settings.http.maxConnections = 5; }));
  const int port = server.Port();
  // A patient with two connections, and three of the proxy's, each idle after a request of
  // its own client: between requests they are the proxy's, which holds the most.
  RawConnection patient(port, "127.0.0.21");
  RawConnection patientAgain(port, "127.0.0.21");
  std::vector<std::unique_ptr<RawConnection>> pool;
  for (int i = 0; i < 3; ++i) {
    pool.push_back(std::make_unique<RawConnection>(port, kProxy));
    ASSERT_TRUE(pool.back()->Send(HealthRequest("198.51.100." + std::to_string(i))));
    ASSERT_EQ(StatusOf(pool.back()->Receive()), 200);
    std::this_thread::sleep_for(50ms);  // so that the first is the longest idle
  }
  ASSERT_TRUE(WaitUntil([&] { return server.OpenConnections() == 5; }));

  // The patient's connections are older, yet one of the proxy's idle ones gives way: the proxy
  // simply opens another when it needs one.
  RawConnection newcomer(port, "127.0.0.22");
  EXPECT_TRUE(pool[0]->ClosedWithin(10s));
  for (RawConnection* kept : {&patient, &patientAgain, &newcomer, pool[1].get()}) {
    ASSERT_TRUE(kept->Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(StatusOf(kept->Receive()), 200);
  }
}

}  // namespace
}  // namespace kivora::server::test
