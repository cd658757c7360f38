// Held push polls against the connection caps: their budget, the oldest given up first, a poll
// whose client left let go at once, and the rate of new devices from all clients together.
#include "support/raw_connection.hpp"
#include "held_polls.hpp"
#include "test_server.hpp"

#include "support/server_process.hpp"
#include "wire/push.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace kivora::server::test {

using support::RawConnection;
using support::StatusOf;
using support::BodyOf;
namespace {

const std::string kApp = wire::kDemoPushAppId;

std::string NewDevice(int port, const std::string& fromAddress) {
  TestClient client(port, fromAddress);
  Reply reply = client.PostForm(wire::kPushRegisterPath, {{wire::kPushAppIdField, kApp}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.body;
}

std::string Source(int i) { return "127.0.1." + std::to_string(i); }

// The binary with room for 8 connections, so 4 held polls (half the cap) at most: polls from 8
// addresses fill every connection, and a patient from a fresh address is still answered: the
// oldest polls were answered early, and their connections can make room.
TEST(HeldPollTest, APatientFromAFreshAddressIsAnsweredWhilePollsFillTheConnections) {
  TempFolder data;
  std::vector<std::string> options = {"--data", data.Path().string(), "--max-connections", "8"};
  for (auto& option : support::TestDatabaseArgs(data.Path())) options.push_back(option);
  support::ServerProcess server(KIVORA_SERVER_BINARY, options, data.Path() / "stderr.txt");
  ASSERT_NE(server.Port(), 0) << "the server did not start";
  constexpr int kPolls = 8;
  std::vector<std::string> devices;
  for (int i = 0; i < kPolls; ++i) devices.push_back(NewDevice(server.Port(), "127.0.2.1"));

  std::vector<std::unique_ptr<RawConnection>> polls;
  std::vector<std::string> source(kPolls);  // alive while the connections are
  for (int i = 0; i < kPolls; ++i) {
    source[i] = Source(i + 1);
    polls.push_back(HoldPoll(server.Port(), devices[i], source[i].c_str()));
  }
  // Half of them are answered early, with nothing, to keep within the budget (one may instead
  // be closed to make room, should a registration's connection still be open as the polls come).
  std::vector<bool> ended(kPolls, false);
  std::size_t endedEarly = 0;
  WaitUntil([&] {
    for (int i = 0; i < kPolls; ++i) {
      if (ended[i] || !polls[i]->Readable(std::chrono::milliseconds(0))) continue;
      ended[i] = true;
      ++endedEarly;
      std::string reply = polls[i]->Receive();
      EXPECT_TRUE(reply.empty() || AnsweredWithNothing(reply)) << reply;
    }
    return endedEarly >= kPolls / 2;
  });
  EXPECT_GE(endedEarly, static_cast<std::size_t>(kPolls / 2));

  TestClient patient(server.Port(), "127.0.3.1");
  EXPECT_EQ(patient.Get("/healthz").status, 200);
}

struct BudgetCase {
  const char* name;
  bool oneAddress;     // every poll from one address, else each from its own
  std::size_t budget;  // what the lowered caps leave for held polls
};

// Settings of 8 connections in all and 4 from one address: 4 held polls in all, 2 from one
// address. One poll past either budget answers the oldest with nothing and is held itself.
TEST(HeldPollTest, APollPastTheBudgetAnswersTheOldestWithNothing) {
  for (const BudgetCase& budgetCase :
       {BudgetCase{"in all", false, 4}, BudgetCase{"from one address", true, 2}}) {
    SCOPED_TRACE(budgetCase.name);
    ServerSettings settings;
    settings.http.maxConnections = 8;
    settings.http.maxConnectionsPerAddress = 4;
    TestServer server(settings);
    std::vector<std::string> devices;
    for (std::size_t i = 0; i <= budgetCase.budget; ++i)
      devices.push_back(NewDevice(server.Port(), "127.0.2.1"));

    std::vector<std::unique_ptr<RawConnection>> polls;
    std::vector<std::string> source;
    for (std::size_t i = 0; i < budgetCase.budget; ++i) {
      source.push_back(budgetCase.oneAddress ? Source(1) : Source(static_cast<int>(i) + 1));
      polls.push_back(HoldPoll(server.Port(), devices[i], source.back().c_str()));
      ASSERT_TRUE(WaitUntil([&] { return server.WaitingPolls() == i + 1; }));
    }
    source.push_back(budgetCase.oneAddress ? Source(1) : Source(static_cast<int>(budgetCase.budget) + 1));
    auto newest = HoldPoll(server.Port(), devices.back(), source.back().c_str());
    EXPECT_TRUE(AnsweredWithNothing(polls.front()->Receive())) << "the oldest poll was not answered";
    EXPECT_TRUE(WaitUntil([&] { return server.WaitingPolls() == budgetCase.budget; }));
    // The others wait on, the newest among them.
    for (std::size_t i = 1; i < polls.size(); ++i)
      EXPECT_FALSE(polls[i]->Readable(std::chrono::milliseconds(0)));
    EXPECT_FALSE(newest->Readable(std::chrono::milliseconds(0)));
  }
}

// A poll waits up to 25 s; one whose client closes its socket leaves the hub long before that.
TEST(HeldPollTest, APollWhoseClientClosedIsLetGoAtOnce) {
  TestServer server;
  std::string device = NewDevice(server.Port(), "127.0.2.1");
  auto leaving = HoldPoll(server.Port(), device, "127.0.1.1");
  auto staying = HoldPoll(server.Port(), NewDevice(server.Port(), "127.0.2.1"), "127.0.1.2");
  ASSERT_TRUE(WaitUntil([&] { return server.WaitingPolls() == 2; }));
  leaving.reset();
  EXPECT_TRUE(WaitUntil([&] { return server.WaitingPolls() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() <= 2; }));
  EXPECT_FALSE(staying->Readable(std::chrono::milliseconds(0)));
}

// New devices from all clients together: each address below its own share, the fourth new one
// of the window is refused; known devices are still recognised.
TEST(HeldPollTest, NewDevicesPastTheRateOfAllClientsAreRefused) {
  ServerSettings settings;
  settings.push.registrations.registrationsInAll = 3;
  TestServer server(settings);
  std::vector<std::string> devices;
  for (int i = 1; i <= 3; ++i) devices.push_back(NewDevice(server.Port(), Source(i)));
  TestClient fresh(server.Port(), Source(4));
  Reply refused = fresh.PostForm(wire::kPushRegisterPath, {{wire::kPushAppIdField, kApp}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too many requests");
  Reply known = fresh.PostForm(wire::kPushRegisterPath,
                               {{wire::kPushAppIdField, kApp}, {wire::kPushDeviceIdField, devices[0]}});
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(known.body, devices[0]);
}

}  // namespace
}  // namespace kivora::server::test
