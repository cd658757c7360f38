/*
 * Checks that a write is on durable storage by the time the server answers it. One server process
 * takes registrations, profile updates, a photo and favourites, and is killed right after the last
 * reply. A second process on the same data folder must then return all of it, to clients that
 * present the old session tokens. Both use the same database, so the environment variable has to
 * be set before the first one starts.
 */
#include "test_server.hpp"

#include "support/server_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kivora::server::test {
namespace {

TEST(DurabilityTest, AcknowledgedWritesSurviveASigkillOfTheServer) {
  TempFolder data;
  constexpr int kAccounts = 20;
  auto email = [](int i) { return "durable" + std::to_string(i) + "@orvanta.example"; };
  std::string photo = SampleJpeg(7);
  // Both server processes take their database from KIVORA_DB: on PostgreSQL the test's own.
  if (auto database = support::TestDatabaseFor(data.Path()); !database.empty()) {
    ::setenv("KIVORA_DB", database.c_str(), 1);
  }
  // Each registration signs its device in; the sessions outlive the server too.
  std::vector<std::string> sessions;
  {
    support::ServerProcess server(KIVORA_SERVER_BINARY, data.Path(), data.Path() / "stderr-1.txt");
    ASSERT_NE(server.Port(), 0) << "the server did not start";
    TestClient client(server.Port());
    for (int i = 0; i < kAccounts; ++i) {
      ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(email(i))).status, 200);
      // Registering replaces the client's session, so each token is saved before the next account
      // takes its place.
      sessions.push_back(client.Session());
      ASSERT_EQ(client
                    .PostForm("/backend/UpdateProfile.php", {{"EmailField", email(i)},
                                                             {"LanguageField", "Papiamentu"},
                                                             {"PhoneField", "555 " + std::to_string(i)},
                                                             {"BloodgroupField", "A-"},
                                                             {"AllergiesField", "none"}})
                    .body,
                "Edicion Exitosa");
    }
    // The client is still signed in as the account registered last, so the photo and the
    // favourites go to that one.
    ASSERT_EQ(client.UploadPhoto(email(kAccounts - 1) + ".jpg", photo).status, 200);
    ASSERT_EQ(client
                  .PostForm("/backend/UpdateFavorites.php",
                            {{"IdEmail", email(kAccounts - 1)}, {"NewFavorites", "4,9,"}})
                  .body,
              "Edicion Exitosa");
    server.Kill();  // right after the last acknowledgement, no clean shutdown
  }

  support::ServerProcess restarted(KIVORA_SERVER_BINARY, data.Path(), data.Path() / "stderr-2.txt");
  ASSERT_NE(restarted.Port(), 0) << "the server did not start on the killed server's data";
  TestClient client(restarted.Port());
  for (int i = 0; i < kAccounts; ++i) {
    // No new sign-in: the token issued before the kill must still be accepted.
    client.UseSession(sessions[static_cast<std::size_t>(i)]);
    auto pieces =
        SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", email(i)}}).body, ";");
    // Stops the test on a short reply, since the pieces are indexed below.
    ASSERT_EQ(pieces.size(), 12u) << email(i);
    // Piece 1 is the language, piece 4 the phone number and piece 7 the favourites, as written
    // before the kill.
    EXPECT_EQ(pieces[1], "Papiamentu");
    EXPECT_EQ(pieces[4], "555 " + std::to_string(i));
  }
  auto last = SplitKeepEmpty(
      client.PostForm("/backend/GetProfile.php", {{"IdEmail", email(kAccounts - 1)}}).body, ";");
  ASSERT_EQ(last.size(), 12u);
  EXPECT_EQ(last[7], "4,9,");
  EXPECT_EQ(client.Get("/backend/Images/Profile/" + email(kAccounts - 1) + ".jpg").body, photo);
}

}  // namespace
}  // namespace kivora::server::test
