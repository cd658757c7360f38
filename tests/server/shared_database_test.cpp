// Two servers on one database, as several instances behind a load balancer run: whatever one
// of them is asked, the other answers alike. Run on each engine (two servers on one SQLite
// file, or on one PostgreSQL database).
#include "test_server.hpp"

#include "server/picture_cache.hpp"
#include "wire/push.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace kivora::server::test {
namespace {

constexpr const char* kApp = wire::kDemoPushAppId;

// On an engine that tells instances of changes, caches are kept far longer than any test
// waits, so only that signal can make a change show; elsewhere they keep their usual time,
// the bound within which a change made elsewhere shows.
std::chrono::milliseconds CacheTime() {
  return support::TestsOnPostgres() ? std::chrono::hours(1) : std::chrono::milliseconds(1000);
}

TestServerOptions OnFolder(const std::filesystem::path& folder) {
  TestServerOptions options;
  options.dataFolder = folder;
  options.settings.codeMail.repeatWindowSeconds = 0;
  options.settings.contentCacheTime = CacheTime();
  options.pictureCacheTime = CacheTime();
  if (support::TestsOnPostgres()) options.settings.push.checkInterval = std::chrono::hours(1);
  return options;
}

class SharedDatabaseTest : public ::testing::Test {
 protected:
  TempFolder data;
  TestServer a{OnFolder(data.Path())};
  TestServer b{OnFolder(data.Path())};
  TestClient atA = a.Client();
  TestClient atB = b.Client();
};

std::string SendCode(TestClient& client, const std::string& email) {
  return client.PostForm("/backend/SendCode.php", {{"Email", email}, {"Code", "000000"}}).body;
}

TEST_F(SharedDatabaseTest, AnAccountCodeAndSessionMadeOnOneAreHonouredByTheOtherAndRevokedOnBoth) {
  const std::string email = "shared@orvanta.example";
  ASSERT_EQ(atA.PostForm("/backend/Register.php", Registration(email)).body, "User registered");
  EXPECT_EQ(atB.PostForm("/backend/Register.php", Registration(email)).body, "The email already exist!");

  ASSERT_EQ(SendCode(atA, email), "Email sent");
  const std::string code = a.MailedCode(email);
  ASSERT_EQ(code.size(), 6u);
  ASSERT_EQ(atB.PostForm("/backend/CheckCode.php", {{"Code", code}, {"Email", email}}).body, "Correct!");

  // The session atB was handed is good on A too, until it is revoked through either.
  atA.UseSession(atB.Session());
  auto profile = SplitKeepEmpty(atA.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).body, ";");
  ASSERT_EQ(profile.size(), 12u);
  EXPECT_EQ(profile[5], email);
  EXPECT_EQ(b.Store().Sessions().Revoke(email), 2);  // the registration's and the sign-in's
  EXPECT_EQ(atA.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).status, 401);
  EXPECT_EQ(atB.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).status, 401);
}

TEST_F(SharedDatabaseTest, ACodeFloodSplitOverBothIsCappedOnceAndEveryMailGoesOutOnce) {
  const std::string email = "flooded@orvanta.example";
  ASSERT_EQ(atA.PostForm("/backend/Register.php", Registration(email)).body, "User registered");
  const int cap = CodeMailLimits{}.mailsPerAddress;
  // Twice the cap at once, half through each server, from enough clients that no client's share
  // of the cap is what stops them.
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 2 * cap; ++i) {
    int port = (i % 2 ? a : b).Port();
    replies.push_back(std::async(std::launch::async, [port, email, i] {
      TestClient client(port, "127.0.1." + std::to_string(1 + i / 2));
      return SendCode(client, email);
    }));
  }
  int sent = 0;
  for (auto& reply : replies) sent += reply.get() == "Email sent";
  EXPECT_EQ(sent, cap);
  // Both senders drain the one queue: each mail once, none lost.
  EXPECT_EQ(a.MailCount(), static_cast<std::size_t>(cap));
}

TEST_F(SharedDatabaseTest, MailsQueuedThroughBothAreSentExactlyOnceByTheTwoSenders) {
  constexpr int kPatients = 24;
  auto email = [](int i) { return "once" + std::to_string(i) + "@orvanta.example"; };
  std::vector<std::thread> patients;
  for (int i = 0; i < kPatients; ++i) {
    patients.emplace_back([&, i] {
      TestClient client = (i % 2 ? a : b).Client();
      ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(email(i))).body, "User registered");
      EXPECT_EQ(SendCode(client, email(i)), "Email sent");
    });
  }
  for (auto& patient : patients) patient.join();
  EXPECT_EQ(a.MailCount(), static_cast<std::size_t>(kPatients));
  // As many mails as patients, and one to each: none twice.
  for (int i = 0; i < kPatients; ++i) EXPECT_EQ(a.MailedCodes(email(i), 1).size(), 1u) << email(i);
}

TEST_F(SharedDatabaseTest, APictureAndAMessageChangedThroughOneAreServedFreshByTheOther) {
  const std::string email = "photo@orvanta.example";
  ASSERT_EQ(atA.PostForm("/backend/Register.php", Registration(email)).body, "User registered");
  atB.UseSession(atA.Session());
  const std::string path = "/backend/Images/Profile/" + email + ".jpg";
  ASSERT_EQ(atA.UploadPhoto(email + ".jpg", SampleJpeg(1)).status, 200);
  ASSERT_EQ(atB.Get(path).body, SampleJpeg(1));  // B keeps it now
  ASSERT_EQ(atA.UploadPhoto(email + ".jpg", SampleJpeg(2)).status, 200);
  EXPECT_TRUE(WaitUntil([&] { return atB.Get(path).body == SampleJpeg(2); }));

  auto messages = [&] { return atB.PostForm("/backend/Messages.php", {{"Language", "English"}}).body; };
  EXPECT_EQ(messages(), "");  // B keeps the empty list now
  a.Store().Content().AddMessage("English", "Fresh", "Published through the other", MakePicture(SampleJpeg(3)));
  EXPECT_TRUE(WaitUntil([&] { return messages().find("Fresh") != std::string::npos; }));
  EXPECT_TRUE(WaitUntil([&] {
    return atB.Get("/backend/Images/Messages/message-1.jpg").body == SampleJpeg(3);
  }));
}

nlohmann::json Poll(TestClient& client, const std::string& device, std::int64_t ack, int wait) {
  auto reply = client.Get(std::string(wire::kPushPollPath) + "?app_id=" + kApp + "&device_id=" + device +
                          "&ack=" + std::to_string(ack) + "&wait=" + std::to_string(wait));
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto body = nlohmann::json::parse(reply.body, nullptr, false);
  return body.is_object() ? body[wire::kPushNotificationsMember] : nlohmann::json::array();
}

std::size_t Queue(TestServer& through, const std::string& body) {
  return through.Store().Push().Queue(PushSend{kApp, body, "", {}, WallClockSeconds() + 600}, WallClockSeconds());
}

TEST_F(SharedDatabaseTest, ANotificationQueuedThroughOneReachesAPollWaitingOnTheOtherAndNothingIsMissedOnAMove) {
  auto registered = atA.PostForm(wire::kPushRegisterPath, {{wire::kPushAppIdField, kApp}});
  ASSERT_EQ(registered.status, 200);
  const std::string device = registered.body;

  auto waiting = std::async(std::launch::async, [&] {
    TestClient client = a.Client();
    return Poll(client, device, 0, 25);
  });
  ASSERT_TRUE(WaitUntil([&] { return a.WaitingPolls() == 1; }));
  ASSERT_EQ(Queue(b, "first"), 1u);
  // Long before the poll's deadline (and, on an engine that signals, the hub's next look).
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  auto first = waiting.get();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][wire::kPushBodyMember], "first");
  const std::int64_t firstId = first[0][wire::kPushIdMember];

  // The device goes away, two are queued meanwhile, and it comes back through the other server.
  ASSERT_EQ(Queue(a, "second"), 1u);
  ASSERT_EQ(Queue(b, "third"), 1u);
  auto rest = Poll(atB, device, firstId, 0);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0][wire::kPushBodyMember], "second");
  EXPECT_EQ(rest[1][wire::kPushBodyMember], "third");
  // Acknowledged through B, none comes again through A.
  EXPECT_TRUE(Poll(atA, device, rest[1][wire::kPushIdMember].get<std::int64_t>(), 0).empty());
}

}  // namespace
}  // namespace kivora::server::test
