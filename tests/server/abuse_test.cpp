// A patient's requests under the load that once stopped the service: thousands of connections
// that send nothing, or one header line now and then, held open while the patient's app asks
// for the inbox and its pictures.

#include "test_server.hpp"

#include "support/hostile_clients.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace kivora::server::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kIdle = 5000;
constexpr std::size_t kSlowLoris = 1000;
// The server runs in this process, so each hostile connection costs two descriptors: the
// client's and the server's. Kept free beside them: the server's own reserve (256), the
// database, the patient's client and the test runner.
constexpr std::size_t kSpareFiles = 512;
constexpr auto kHeld = 8s;
// Only a request that the server starves, or answers not at all, ends past this.
constexpr int kPatientTimeoutSeconds = 5;

// How many idle and slow-loris connections this process has room for: all that were asked
// for, or as many as the open-file limit allows, in the same proportion.
std::pair<std::size_t, std::size_t> HostileCountsThatFit(const support::FileRoom& room) {
  const std::size_t fit = room.Free() > kSpareFiles ? (room.Free() - kSpareFiles) / 2 : 0;
  if (fit >= kIdle + kSlowLoris) return {kIdle, kSlowLoris};
  const std::size_t idle = kIdle * fit / (kIdle + kSlowLoris);
  const std::size_t slow = kSlowLoris * fit / (kIdle + kSlowLoris);
  std::cout << "open-file limit " << room.limit << " (" << room.open << " open) leaves room for " << fit
            << " hostile connections: holding " << idle << " idle and " << slow << " slow-loris instead of "
            << kIdle << " and " << kSlowLoris << std::endl;
  return {idle, slow};
}

std::string Describe(const support::HostileCounts& counts) {
  return "idle open " + std::to_string(counts.idleOpen) + ", slow-loris open " +
         std::to_string(counts.slowOpen) + ", connects " + std::to_string(counts.connects) +
         ", connect failures " + std::to_string(counts.connectFailures) + ", closed by server " +
         std::to_string(counts.closedByServer);
}

TEST(AbuseTest, PatientIsServedWhileThousandsOfIdleAndSlowLorisConnectionsAreHeld) {
  // Raised before the server starts: it sizes its connection table from the limit.
  const auto [idle, slow] = HostileCountsThatFit(support::RaiseOpenFileLimit());
  ASSERT_GE(idle + slow, 1000u) << "the open-file limit leaves no room for a meaningful load";

  TestServer server;
  const std::string picture = SampleJpeg(5);
  auto message = server.Store().Content().AddMessage("English", "Flu season", "Get your shot", MakePicture(picture));
  const std::string picturePath = "/backend/Images/Messages/" + message.pictureName + ".jpg";

  support::HostileOptions options;
  options.port = server.Port();
  support::HostileClients hostile(options);
  hostile.OpenIdle(idle);
  hostile.OpenSlowLoris(slow);
  ASSERT_TRUE(hostile.WaitUntil(
      [&](const support::HostileCounts& counts) { return counts.idleOpen + counts.slowOpen >= idle + slow; },
      30s))
      << Describe(hostile.Counts());

  // One client that opens a connection per request (a patient starting the app) and one that
  // keeps its connection (the app moving between screens).
  httplib::Client fresh("127.0.0.1", server.Port());
  httplib::Client kept("127.0.0.1", server.Port());
  kept.set_keep_alive(true);
  for (auto* client : {&fresh, &kept}) {
    client->set_tcp_nodelay(true);  // as the app's HTTP client does
    client->set_connection_timeout(kPatientTimeoutSeconds);
    client->set_read_timeout(kPatientTimeoutSeconds);
    client->set_write_timeout(kPatientTimeoutSeconds);
  }
  struct Ask {
    const char* name;
    std::function<httplib::Result(httplib::Client&)> send;
    std::function<bool(const std::string&)> bodyIsRight;
  };
  const Ask asks[] = {
      {"healthz", [](httplib::Client& c) { return c.Get("/healthz"); },
       [](const std::string& body) { return body == "ok"; }},
      {"Messages",
       [](httplib::Client& c) {
         return c.Post("/backend/Messages.php", httplib::Params{{"Language", "English"}});
       },
       [](const std::string& body) { return body.find("*;*Flu season*;*") != std::string::npos; }},
      {"picture", [&](httplib::Client& c) { return c.Get(picturePath); },
       [&](const std::string& body) { return body == picture; }},
  };

  std::vector<std::string> failures;
  std::size_t answered = 0;
  std::size_t peakOpen = server.OpenConnections();
  const auto end = std::chrono::steady_clock::now() + kHeld;
  while (std::chrono::steady_clock::now() < end && failures.size() < 10) {
    for (auto* client : {&fresh, &kept}) {
      for (const Ask& ask : asks) {
        auto result = ask.send(*client);
        const std::string who =
            std::string(ask.name) + (client == &kept ? " (kept-alive)" : " (new connection)");
        if (!result) {
          failures.push_back(who + ": " + httplib::to_string(result.error()));
        } else if (result->status != 200 || !ask.bodyIsRight(result->body)) {
          failures.push_back(who + ": status " + std::to_string(result->status));
        } else {
          ++answered;
        }
      }
    }
    peakOpen = std::max(peakOpen, server.OpenConnections());
  }
  const auto counts = hostile.Counts();
  std::cout << answered << " patient requests answered; the server held up to " << peakOpen
            << " connections; " << Describe(counts) << std::endl;

  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_GT(answered, 0u);
  // The load was really held, not refused at the door: nearly every hostile connection was
  // open in the server at once.
  EXPECT_GE(peakOpen, (idle + slow) * 9 / 10) << Describe(counts);
}

}  // namespace
}  // namespace kivora::server::test
