#include "test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
      auto expect = [&](const Reply& reply, const char* body) {
        if (reply.status != 200 || (body && reply.body != body)) ++failures;
      };
      // Everybody races for one address as well: exactly one may win it.
      auto shared = client.PostForm("/backend/Register.php", Registration("shared@orvanta.example"));
      if (shared.status == 200 && shared.body != "The email already exist!") ++sharedCreated;
      expect(client.PostForm("/backend/Register.php", Registration(email)), nullptr);
      for (int round = 0; round < kRounds; ++round) {
        const std::string tag = std::to_string(i) + "-" + std::to_string(round);
        expect(client.PostForm("/backend/UpdateProfile.php",
                               {{"EmailField", email}, {"LanguageField", "Papiamentu"},
                                {"PhoneField", "phone " + tag}, {"BloodgroupField", "B+"},
                                {"AllergiesField", "allergy " + tag}}),
               "Edicion Exitosa");
        expect(client.PostForm("/backend/UpdateFavorites.php",
                               {{"IdEmail", email}, {"NewFavorites", std::to_string(round) + ","}}),
               "Edicion Exitosa");
        expect(client.PostForm("/backend/UpdateDelete.php",
                               {{"IdEmail", email}, {"NewDelete", std::to_string(100 + round) + ","}}),
               "Edicion Exitosa");
      }
    });
  }
  for (auto& thread : clients) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sharedCreated.load(), 1);
  TestClient client = server.Client();
  const std::string last = std::to_string(kRounds - 1);
  for (int i = 0; i < kClients; ++i) {
    const std::string email = "patient" + std::to_string(i) + "@orvanta.example";
    auto pieces = SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).body, ";");
    ASSERT_EQ(pieces.size(), 12u) << email;
    EXPECT_EQ(pieces[4], "phone " + std::to_string(i) + "-" + last);
    EXPECT_EQ(pieces[7], last + ",");
    EXPECT_EQ(pieces[8], std::to_string(100 + kRounds - 1) + ",");
    EXPECT_EQ(pieces[10], "allergy " + std::to_string(i) + "-" + last);
  }
  EXPECT_EQ(server.Store().CountAccounts(), kClients + 1);
}

}  // namespace
}  // namespace kivora::server::test
