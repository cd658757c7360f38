/*
 * Runs eight client threads against one test server and checks that concurrent writes lose
 * nothing. Each thread registers an account of its own and races the others to register a shared
 * one, then updates both for a fixed number of rounds. Threads report through two atomic counters,
 * and the stored profiles are read back only after all of them have joined. A private account has
 * a single writer, so its final values are known exactly, while the shared account can only be
 * held to a set of possible values.
 */
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace kivora::server::test {
namespace {

constexpr int kClients = 8;
constexpr int kRounds = 25;

TEST(ConcurrencyTest, EightClientsRegisteringAndUpdatingAtOnceLoseNoUpdate) {
  TestServer server;
  std::atomic<int> failures{0};
  std::atomic<int> sharedCreated{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      TestClient client = server.Client();
      const std::string email = "patient" + std::to_string(i) + "@orvanta.example";
      // A null `body` checks the status alone. Mismatches are only counted here and asserted once
      // after the join.
      auto expect = [&](const Reply& reply, const char* body) {
        if (reply.status != 200 || (body && reply.body != body)) ++failures;
      };
      // Everybody races for one address as well: exactly one may win it.
      auto shared = client.PostForm("/backend/Register.php", Registration("shared@orvanta.example"));
      // The losers of the race also get past this point only after their reply, so the shared
      // account exists before any thread signs in to it.
      if (shared.status == 200 && shared.body != "The email already exist!") ++sharedCreated;
      expect(client.PostForm("/backend/Register.php", Registration(email)), nullptr);
      // The shared account is written as its patient would, signed in on another device.
      TestClient sharedClient = server.Client();
      sharedClient.UseSession(server.SignIn("shared@orvanta.example"));
      for (int round = 0; round < kRounds; ++round) {
        const std::string tag = std::to_string(i) + "-" + std::to_string(round);
        expect(client.PostForm("/backend/UpdateProfile.php", {{"EmailField", email},
                                                              {"LanguageField", "Papiamentu"},
                                                              {"PhoneField", "phone " + tag},
                                                              {"BloodgroupField", "B+"},
                                                              {"AllergiesField", "allergy " + tag}}),
               "Edicion Exitosa");
        expect(client.PostForm("/backend/UpdateFavorites.php",
                               {{"IdEmail", email}, {"NewFavorites", std::to_string(round) + ","}}),
               "Edicion Exitosa");
        expect(client.PostForm("/backend/UpdateDelete.php",
                               {{"IdEmail", email}, {"NewDelete", std::to_string(100 + round) + ","}}),
               "Edicion Exitosa");
        // The shared account gets the three kinds of update at once, one kind per client.
        const std::string value = std::to_string(i) + "-" + std::to_string(round) + ",";
        // Clients 0, 3 and 6 write the profile, 1, 4 and 7 the favorites, 2 and 5 the deletes.
        // These replies are not counted in `failures`; the columns read at the end show whether
        // the writes held.
        if (i % 3 == 0) {
          sharedClient.PostForm("/backend/UpdateProfile.php", {{"EmailField", "shared@orvanta.example"},
                                                               {"LanguageField", "English"},
                                                               {"PhoneField", value},
                                                               {"BloodgroupField", "O-"},
                                                               {"AllergiesField", value}});
        } else {
          sharedClient.PostForm(
              i % 3 == 1 ? "/backend/UpdateFavorites.php" : "/backend/UpdateDelete.php",
              {{"IdEmail", "shared@orvanta.example"}, {i % 3 == 1 ? "NewFavorites" : "NewDelete", value}});
        }
      }
    });
  }
  // The threads hold references to `server` and both counters, so they must end before the totals
  // are read.
  for (auto& thread : clients) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sharedCreated.load(), 1);
  TestClient client = server.Client();
  const std::string last = std::to_string(kRounds - 1);
  for (int i = 0; i < kClients; ++i) {
    const std::string email = "patient" + std::to_string(i) + "@orvanta.example";
    client.UseSession(server.SignIn(email));
    auto pieces = SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).body, ";");
    // Stops the test here on a short reply, since the indexes below reach up to 10.
    ASSERT_EQ(pieces.size(), 12u) << email;
    EXPECT_EQ(pieces[4], "phone " + std::to_string(i) + "-" + last);
    EXPECT_EQ(pieces[7], last + ",");
    // With 25 rounds the last one is 24, so this expects "124,".
    EXPECT_EQ(pieces[8], std::to_string(100 + kRounds - 1) + ",");
    EXPECT_EQ(pieces[10], "allergy " + std::to_string(i) + "-" + last);
  }
  // The eight private accounts plus the one shared account make 9.
  EXPECT_EQ(server.Store().Accounts().Count(), kClients + 1);

  // Each column of the shared account holds a last-round value of a client that wrote it: no
  // update of one kind wrote back an older value of another kind.
  client.UseSession(server.SignIn("shared@orvanta.example"));
  auto shared = SplitKeepEmpty(
      client.PostForm("/backend/GetProfile.php", {{"IdEmail", "shared@orvanta.example"}}).body, ";");
  ASSERT_EQ(shared.size(), 12u);
  // A client waits for each reply before its next round, so the write that lands last in a column
  // comes from some client's final round. Which client that is depends on timing, hence a set:
  // kind 1 gives "1-24,", "4-24," and "7-24,".
  auto lastOfKind = [&](int kind) {
    std::set<std::string> values;
    for (int i = kind; i < kClients; i += 3) values.insert(std::to_string(i) + "-" + last + ",");
    return values;
  };
  EXPECT_TRUE(lastOfKind(0).count(shared[4])) << shared[4];
  EXPECT_TRUE(lastOfKind(0).count(shared[10])) << shared[10];
  EXPECT_TRUE(lastOfKind(1).count(shared[7])) << shared[7];
  EXPECT_TRUE(lastOfKind(2).count(shared[8])) << shared[8];
}

}  // namespace
}  // namespace kivora::server::test
