// What the photo upload admits before its body is read, how many bodies the server holds at
// once, and where its decodes wait.

#include "support/raw_connection.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace kivora::server::test {

using support::RawConnection;
using support::StatusOf;
namespace {

constexpr const char* kUploadPath = "/backend/UploadImageProfile.php";

// An upload's head alone, as a client sends it before its 2 MB body.
std::string UploadHead(const std::string& authorization, bool expectContinue,
                       std::size_t length = 2'000'000) {
  std::string head = std::string("POST ") + kUploadPath +
                     " HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                     "Content-Length: " +
                     std::to_string(length) + "\r\n";
  // Without a value the header is left out altogether, which is the case of a client that has no
  // token.
  if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
  if (expectContinue) head += "Expect: 100-continue\r\n";
  // The blank line ends the head. Nothing of the promised body follows, so any reply must have
  // been decided from the head alone.
  return head + "\r\n";
}

// Registers over HTTP but creates the session directly in storage, so no mailed code is needed.
// Returns an empty token when the account was not created; EXPECT is used because ASSERT cannot
// return from a function with a value.
std::string RegisteredSession(TestServer& server, const std::string& email) {
  auto client = server.Client();
  EXPECT_EQ(client.PostForm("/backend/Register.php", Registration(email)).status, 200);
  return server.SignIn(email);
}

TEST(UploadAdmissionTest, AnUploadWithoutALiveSessionIsRefusedFromItsHeadBeforeItsBodyIsSent) {
  TestServer server;
  const std::string token = RegisteredSession(server, "ana@orvanta.example");
  ASSERT_FALSE(token.empty());
  struct Case {
    std::string authorization;
    int status;
  };
  const Case cases[] = {
      {"", 401},
      {"Bearer not-a-token", 401},
      {"Basic " + token, 401},
      {"Bearer " + std::string(64, 'a'), 401},  // well-formed, but no session has it
      {"Bearer " + token, 100},                 // a live session: the body is wanted
  };
  for (const auto& c : cases) {
    for (bool expectContinue : {true, false}) {
      // A client that does not ask for 100-continue gets no interim reply, and as the body is
      // never sent there would be nothing to receive.
      if (c.status == 100 && !expectContinue) continue;
      SCOPED_TRACE(c.authorization + (expectContinue ? ", expecting 100-continue" : ""));
      RawConnection connection(server.Port());
      ASSERT_TRUE(connection.Send(UploadHead(c.authorization, expectContinue)));
      std::string reply = connection.Receive();
      EXPECT_EQ(StatusOf(reply), c.status) << reply;
      if (c.status == 401 && StatusOf(reply) == 401) {
        EXPECT_NE(reply.find("WWW-Authenticate: Bearer"), std::string::npos) << reply;
        // The announced body was never sent, so the server cannot tell where a next request would
        // begin and has to close.
        EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(10)));
      }
    }
  }
}

TEST(UploadAdmissionTest, WithAnonymousRequestsAllowedAnUploadWithoutATokenIsStillTaken) {
  ServerSettings settings;
  settings.sessions.allowAnonymousPersonalRequests = true;
  TestServer server(settings);
  const std::string email = "ana@orvanta.example";
  // Only the account is wanted here; the token is dropped, and the upload comes from a client that
  // never held one.
  RegisteredSession(server, email);
  TestClient anonymous(server.Port());
  ASSERT_TRUE(anonymous.Session().empty());
  const std::string photo = SampleJpeg(2);
  EXPECT_EQ(anonymous.UploadPhoto(email + ".jpg", photo).body, "Image uploaded");
  EXPECT_EQ(anonymous.Get("/backend/Images/Profile/" + email + ".jpg").body, photo);
}

TEST(UploadAdmissionTest, BodiesPastTheServersTotalAreRefusedUnreadUntilTheHeldOnesAreGone) {
  ServerSettings settings;
  // 3u << 20 is 3,145,728 bytes. One announced body of 2,000,000 leaves 1,145,728, too little for
  // a second of that size but ample for a short form.
  settings.http.maxBodyBytesInFlight = 3u << 20;
  TestServer server(settings);
  const std::string authorization = "Bearer " + RegisteredSession(server, "ana@orvanta.example");

  // The first body takes two of the three megabytes as soon as its head is read.
  auto first = std::make_unique<RawConnection>(server.Port());
  ASSERT_TRUE(first->Send(UploadHead(authorization, true)));
  ASSERT_EQ(StatusOf(first->Receive()), 100);
  // Sending only part of the body keeps the upload open and its share held. The share is the
  // announced length: if just these 100,000 bytes counted, a second 2,000,000 would still fit and
  // the 503 below would not come.
  ASSERT_TRUE(first->Send(std::string(100'000, 'x')));

  for (bool expectContinue : {true, false}) {
    RawConnection second(server.Port());
    ASSERT_TRUE(second.Send(UploadHead(authorization, expectContinue)));
    std::string reply = second.Receive();
    EXPECT_EQ(StatusOf(reply), 503) << reply;
    EXPECT_NE(reply.find("Retry-After:"), std::string::npos) << reply;
  }
  // A small form still fits beside it.
  auto client = server.Client();
  EXPECT_EQ(client.PostForm("/backend/NewBotika.php", {{"Month", "march"}, {"Year", "2027"}}).status, 200);

  // The client that gave up hands its share back.
  first.reset();
  // The server notices the closed connection in its own time, hence the retries. Each try uses a
  // new connection that closes at the end of the round, so it does not hold a share against the
  // next.
  EXPECT_TRUE(WaitUntil([&] {
    RawConnection next(server.Port());
    return next.Send(UploadHead(authorization, true)) && StatusOf(next.Receive()) == 100;
  }));
}

// Holds every decode until opened, counting how many wait in it at once.
class DecodeGate {
 public:
  // The wait releases the mutex, so further decodes can enter and be counted while earlier ones
  // are held. Once open_ is set it stays set, and later decodes pass straight through.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++inside_;
    most_ = std::max(most_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int Inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  int Most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int most_ = 0;
  bool open_ = false;
};

// Fills both picture threads with held decodes while more uploads queue behind them, then checks
// that an unrelated route is still answered. If waiting uploads occupied the two shared workers,
// the form post would get no reply until the gate opened.
TEST(UploadAdmissionTest, UploadsWaitingToBeDecodedLeaveTheSharedWorkersToOtherRoutes) {
  auto gate = std::make_shared<DecodeGate>();
  ServerSettings settings;
  settings.http.workerThreads = 2;
  settings.http.pictureThreads = 2;
  // Well above the eight uploads one account sends here, so that none is refused by the rate limit
  // with a 429.
  settings.uploads.perAccountPerMinute = 100;
  settings.uploads.beforeDecode = [gate] { gate->Pass(); };
  TestServer server(settings);
  const std::string email = "ana@orvanta.example";
  const std::string token = RegisteredSession(server, email);

  // Twice as many uploads as there are shared workers and picture threads together.
  std::vector<std::future<int>> uploads;
  for (int i = 0; i < 8; ++i) {
    // launch::async forces a thread per upload; a deferred call would not start before get() and
    // the gate would never fill. The index is copied because the loop goes on changing it.
    uploads.push_back(std::async(std::launch::async, [&, i] {
      TestClient client(server.Port());
      client.UseSession(token);
      return client.UploadPhoto(email + ".jpg", SampleJpeg(i)).status;
    }));
  }
  ASSERT_TRUE(WaitUntil([&] { return gate->Inside() == 2; }));

  auto botika = std::async(std::launch::async, [&] {
    return server.Client().PostForm("/backend/NewBotika.php", {{"Month", "march"}, {"Year", "2027"}}).status;
  });
  bool answered = botika.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Opened before the assertion: a failed ASSERT returns at once, and the futures' destructors
  // would then wait for uploads still held at the gate.
  gate->Open();
  ASSERT_TRUE(answered) << "NewBotika waited behind the held decodes";
  EXPECT_EQ(botika.get(), 200);
  for (auto& upload : uploads) EXPECT_EQ(upload.get(), 200);
  // The highest count over the whole run, including after the gate opened, equals pictureThreads.
  EXPECT_EQ(gate->Most(), 2);
}

// Ana uploads at 0 s and 30 s, and a third at 30 s is refused. At 61 s the first is out of the
// minute and the second is 31 s old, so one more fits and the next is refused. That one fits also
// shows that the refused upload took no place: counted, it would have made two at 30 s.
TEST(UploadAdmissionTest, OneAccountsUploadsAreLimitedPerMinuteAndOthersAreNot) {
  ManualClock clock;
  TestServerOptions options;
  options.settings.uploads.perAccountPerMinute = 2;
  options.clock = clock.Reader();
  TestServer server(options);
  auto uploadAs = [&](const std::string& email, const std::string& token) {
    TestClient client(server.Port());
    client.UseSession(token);
    return client.UploadPhoto(email + ".jpg", SampleJpeg(1));
  };
  const std::string ana = "ana@orvanta.example", ben = "ben@orvanta.example";
  const std::string anaToken = RegisteredSession(server, ana), benToken = RegisteredSession(server, ben);
  EXPECT_EQ(uploadAs(ana, anaToken).status, 200);
  clock.Advance(30);
  EXPECT_EQ(uploadAs(ana, anaToken).status, 200);
  auto refused = uploadAs(ana, anaToken);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.headers.count("Retry-After"), 1u);
  // Ben connects over the same loopback as Ana, so his success shows that the limit goes by
  // account and not by address.
  EXPECT_EQ(uploadAs(ben, benToken).status, 200);
  // The first of Ana's two leaves the minute.
  clock.Advance(31);
  EXPECT_EQ(uploadAs(ana, anaToken).status, 200);
  EXPECT_EQ(uploadAs(ana, anaToken).status, 429);
}

}  // namespace
}  // namespace kivora::server::test
