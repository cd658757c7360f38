// Several kivora-server processes on one database behind a real nginx, as a deployment that
// outgrows one instance runs them: whatever one instance stores, sends or counts, every other
// one answers the same, through nginx and when addressed directly; and losing an instance loses
// no acknowledged write.

#include "test_server.hpp"

#include "support/instance_group.hpp"
#include "support/nginx_front.hpp"
#include "support/postgres_cluster.hpp"
#include "wire/push.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivora::server::test {
namespace {

using namespace std::chrono_literals;

// The database every instance shares, as `--db` takes it: a fresh PostgreSQL database when the
// suite runs on PostgreSQL; empty: the SQLite file of their common data folder.
std::string SharedDatabase() {
  return support::TestsOnPostgres() ? support::SharedPostgresCluster().CreateDatabase() : "";
}

class ScaleOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::InstanceGroupOptions instances;
    instances.binary = KIVORA_SERVER_BINARY;
    instances.instances = 2;
    instances.database = SharedDatabase();
    // The writers register far more accounts than one client may in an hour.
    instances.serveOptions.insert(instances.serveOptions.end(), {"--registrations-per-client", "1000000", "--registrations-per-hour", "1000000"});
    ASSERT_NO_THROW(group_ = std::make_unique<support::InstanceGroup>(instances));
    support::NginxFrontOptions front;
    front.serverBinary = KIVORA_SERVER_BINARY;
    front.instancePorts = group_->Ports();
    ASSERT_NO_THROW(nginx_ = std::make_unique<support::NginxFront>(front));
  }

  // A client of one instance, past nginx.
  TestClient Instance(std::size_t instance, const std::string& fromAddress = "") const {
    return TestClient(group_->Port(instance), fromAddress);
  }
  // A client of nginx, from `fromAddress`: the client address nginx forwards.
  TestClient Front(const std::string& fromAddress = "") const {
    return TestClient(nginx_->Port(), fromAddress);
  }

  std::unique_ptr<support::InstanceGroup> group_;
  std::unique_ptr<support::NginxFront> nginx_;
};

std::vector<std::string> Profile(TestClient& client, const std::string& email) {
  return SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).body, ";");
}

TEST_F(ScaleOutTest, WhatOneInstanceStoresTheOtherAnswers) {
  const std::string email = "shared.patient@orvanta.example";
  TestClient a = Instance(0), b = Instance(1), front = Front();

  ASSERT_EQ(a.PostForm("/backend/Register.php", Registration(email)).body, "User registered");
  b.UseSession(a.Session());
  front.UseSession(a.Session());
  for (TestClient* reader : {&b, &front}) {
    auto profile = Profile(*reader, email);
    ASSERT_EQ(profile.size(), 12u);
    EXPECT_EQ(profile[5], email);
    EXPECT_EQ(profile[2], "Ana");
  }
  EXPECT_EQ(b.PostForm("/backend/Register.php", Registration(email)).body, "The email already exist!");

  // A photo uploaded to one is served by the other, byte for byte, with the same validators;
  // through nginx its caching and range answers come as the instance gave them.
  const std::string photo = SampleJpeg(2);
  ASSERT_EQ(a.UploadPhoto(email + ".jpg", photo).status, 200);
  const std::string path = "/backend/Images/Profile/" + email + ".jpg";
  auto fromA = a.Get(path);
  auto fromB = b.Get(path);
  ASSERT_EQ(fromB.status, 200);
  EXPECT_EQ(fromB.body, photo);
  const std::string etag = fromB.headers.find("ETag")->second;
  EXPECT_EQ(fromA.headers.find("ETag")->second, etag);
  auto whole = front.Get(path);
  EXPECT_EQ(whole.body, photo);
  for (const auto& [name, value] :
       {std::pair{"ETag", etag}, std::pair{"Cache-Control", std::string("no-cache")},
        std::pair{"Accept-Ranges", std::string("bytes")}}) {
    auto header = whole.headers.find(name);
    ASSERT_NE(header, whole.headers.end()) << name;
    EXPECT_EQ(header->second, value) << name;
  }
  EXPECT_EQ(front.Get(path, {{"If-None-Match", etag}}).status, 304);
  auto part = front.Get(path, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, photo.substr(0, 10));

  // A code mailed by one is taken by the other.
  TestClient signIn = Instance(1);
  ASSERT_EQ(a.PostForm("/backend/SendCode.php", {{"Email", email}, {"Code", "000000"}}).body, "Email sent");
  const std::string code = MailedCodeIn(group_->Outbox(), email);
  ASSERT_EQ(code.size(), 6u) << "no mail in " << group_->Outbox();
  EXPECT_EQ(signIn.PostForm("/backend/CheckCode.php", {{"Code", code}, {"Email", email}}).body, "Correct!");
  EXPECT_EQ(Profile(signIn, email).size(), 12u) << "the session the other instance started";
}

TEST_F(ScaleOutTest, TheCodeRequestLimitOfAClientHoldsOnceAcrossInstancesAndNginx) {
  // Requests for an unknown address count against their client (100 an hour): directly to
  // either instance from 127.0.0.3, and through nginx, which forwards that same address.
  const std::string client = "127.0.0.3";
  TestClient clients[] = {Instance(0, client), Instance(1, client), Front(client)};
  const Fields request = {{"Email", "nobody@orvanta.example"}, {"Code", "000000"}};
  constexpr int kLimit = CodeMailLimits{}.requestsPerClient;
  int answered = 0;
  for (int i = 0; i < kLimit; ++i) {
    auto reply = clients[i % 3].PostForm("/backend/SendCode.php", request);
    answered += reply.status == 200 && reply.body == "Email don't exist!";
  }
  EXPECT_EQ(answered, kLimit);
  for (auto& refused : clients) EXPECT_EQ(refused.PostForm("/backend/SendCode.php", request).status, 429);

  // nginx replaces what a client claims to be, and another client is not affected.
  httplib::Client forger("127.0.0.1", nginx_->Port());
  forger.set_interface(client);
  auto forged = forger.Post("/backend/SendCode.php", {{"X-Real-IP", "198.51.100.1"}},
                            httplib::Params(request.begin(), request.end()));
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 429);
  EXPECT_EQ(Front("127.0.0.4").PostForm("/backend/SendCode.php", request).status, 200);
}

// The notifications of a poll's answer as (id, body).
std::vector<std::pair<std::int64_t, std::string>> Notifications(const Reply& reply) {
  std::vector<std::pair<std::int64_t, std::string>> notifications;
  auto json = nlohmann::json::parse(reply.body, nullptr, false);
  if (reply.status != 200 || !json.is_object() || !json.contains(wire::kPushNotificationsMember)) {
    ADD_FAILURE() << "not a poll answer: " << reply.status << " " << reply.body;
    return notifications;
  }
  for (const auto& item : json[wire::kPushNotificationsMember]) {
    notifications.emplace_back(item[wire::kPushIdMember].get<std::int64_t>(),
                               item[wire::kPushBodyMember].get<std::string>());
  }
  return notifications;
}

TEST_F(ScaleOutTest, ALongPollOnOneInstanceHearsOfNotificationsQueuedByOtherProcesses) {
  TestClient b = Instance(1), front = Front();
  auto device = b.PostForm(wire::kPushRegisterPath, {{wire::kPushAppIdField, wire::kDemoPushAppId}});
  ASSERT_EQ(device.status, 200);
  ASSERT_EQ(front
                .PostForm(wire::kPushTagsPath, {{wire::kPushAppIdField, wire::kDemoPushAppId},
                                                {wire::kPushDeviceIdField, device.body},
                                                {wire::kPushTagKeyField, "ward"},
                                                {wire::kPushTagValueField, "7"}})
                .body,
            "OK");
  auto pollLater = [&](int port, std::int64_t ack) {
    const std::string query = std::string(wire::kPushPollPath) + "?app_id=" + wire::kDemoPushAppId +
                              "&device_id=" + device.body + "&ack=" + std::to_string(ack) + "&wait=15";
    return std::async(std::launch::async, [port, query] { return TestClient(port).Get(query); });
  };
  auto sendPush = [&](const std::string& body) {
    auto sent = group_->Admin({"send-push", "--body", body, "--tag", "ward=7"});
    EXPECT_EQ(sent.exitCode, 0) << sent.errors;
  };

  // Waiting on the first instance; queued by an admin process of its own.
  auto first = pollLater(group_->Port(0), 0);
  std::this_thread::sleep_for(300ms);  // mostly waiting by now; answered at once otherwise
  sendPush("Your results are in");
  auto heard = Notifications(first.get());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].second, "Your results are in");

  // Acknowledged through nginx, to whichever instance it chooses; the next one comes alone.
  auto second = pollLater(nginx_->Port(), heard[0].first);
  std::this_thread::sleep_for(300ms);
  sendPush("Your appointment is confirmed");
  auto next = Notifications(second.get());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].second, "Your appointment is confirmed");
  EXPECT_GT(next[0].first, heard[0].first);
}

TEST_F(ScaleOutTest, APollThroughNginxMayWaitAsLongAsTheServerAllows) {
  auto device = Front().PostForm(wire::kPushRegisterPath, {{wire::kPushAppIdField, wire::kDemoPushAppId}});
  ASSERT_EQ(device.status, 200);
  httplib::Client client("127.0.0.1", nginx_->Port());
  client.set_read_timeout(wire::kPushMaxWaitSeconds + 30);
  auto poll =
      client.Get(std::string(wire::kPushPollPath) + "?app_id=" + wire::kDemoPushAppId +
                 "&device_id=" + device.body + "&ack=0&wait=" + std::to_string(wire::kPushMaxWaitSeconds));
  ASSERT_TRUE(poll);
  // The empty answer at the poll's deadline, not nginx giving up first.
  EXPECT_TRUE(Notifications(Reply{poll->status, poll->body, poll->headers}).empty());
}

TEST_F(ScaleOutTest, KillingAnInstanceAmidWritersLosesNoAcknowledgedWrite) {
  constexpr int kWriters = 20;
  // Writes each writer must have acknowledged after the kill: the survivor keeps answering.
  constexpr int kAfterKill = 5;
  struct Written {
    std::string email;
    std::string session;
  };
  std::mutex writtenMutex;
  std::vector<Written> written;
  std::atomic<int> acknowledged{0};
  std::atomic<bool> killed{false};
  std::atomic<int> refused{0};
  std::vector<int> afterKill(kWriters, 0);
  const auto deadline = std::chrono::steady_clock::now() + 90s;

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      TestClient client = Front();
      for (int n = 0;
           afterKill[static_cast<std::size_t>(w)] < kAfterKill && std::chrono::steady_clock::now() < deadline;
           ++n) {
        const bool sentAfterKill = killed;
        const std::string email = "writer" + std::to_string(w) + "." + std::to_string(n) + "@orvanta.example";
        auto reply = client.PostForm("/backend/Register.php", Registration(email));
        if (reply.status != 200 || reply.body != "User registered") {
          ++refused;  // lost with the killed instance, or nginx found no instance for a moment
          continue;
        }
        {
          std::lock_guard lock(writtenMutex);
          written.push_back({email, client.Session()});
        }
        ++acknowledged;
        if (sentAfterKill) ++afterKill[static_cast<std::size_t>(w)];
      }
    });
  }
  // Well into the writing, the first instance dies without a word.
  EXPECT_TRUE(WaitUntil([&] { return acknowledged >= 4 * kWriters; })) << acknowledged;
  group_->Kill(0);
  killed = true;
  for (auto& writer : writers) writer.join();

  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(afterKill[static_cast<std::size_t>(w)], kAfterKill) << "writer " << w << " after the kill";
  }
  TestClient survivor = Instance(1), front = Front();
  EXPECT_EQ(front.Get("/healthz").status, 200);
  std::size_t missing = 0;
  for (const auto& write : written) {
    for (TestClient* reader : {&survivor, &front}) {
      reader->UseSession(write.session);
      auto profile = Profile(*reader, write.email);
      if (profile.size() != 12 || profile[5] != write.email) ++missing;
    }
  }
  EXPECT_EQ(missing, 0u) << "of " << written.size() << " acknowledged writes (" << refused << " refused)";
}

}  // namespace
}  // namespace kivora::server::test
