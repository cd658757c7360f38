/*
 * Runs push messaging end to end: devices register and set tags over HTTP, notifications are
 * queued by the send-push command or straight in the store, and polls fetch them and acknowledge
 * them by id. The small helpers build one request each, and Notifications and Bodies reduce a
 * poll's answer to what a test compares. Polls that must wait run on threads of their own through
 * PollLater. A test that acts on a waiting poll first watches the server's count of waiting polls,
 * since acting earlier could reach the server before the poll does. Each test starts its own
 * server, so ids, tags and limits begin afresh.
 */
#include "test_server.hpp"

#include "server/command_line.hpp"
#include "server/commands.hpp"
#include "wire/push.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <set>

namespace kivora::server::test {
namespace {

using nlohmann::json;

// Kept as a std::string so that the tests can join it with other text.
const std::string kApp = wire::kDemoPushAppId;
// A second application, configured in upper case: ids are compared without regard to case.
const std::string kOtherApp = "ABCDEF01-2345-4678-89AB-CDEF01234567";
// Shaped like the configured ids but absent from PushServerSettings, so it is refused for being
// unknown and not for its form.
const std::string kUnknownApp = "99999999-9999-4999-8999-999999999999";

// The second id is kOtherApp in lower case, so a request that sends kOtherApp also tests the
// comparison without regard to case. The default of 30 registrations is ample for tests with a few
// devices; the others pass their own limit.
ServerSettings PushServerSettings(int registrationsPerClient = 30) {
  ServerSettings settings;
  settings.push.appIds = {kApp, "abcdef01-2345-4678-89ab-cdef01234567"};
  settings.push.registrations.registrationsPerClient = registrationsPerClient;
  return settings;
}

// An empty device id leaves the field out of the form altogether, as a device registering for the
// first time would.
Reply Register(TestClient& client, const std::string& appId, const std::string& deviceId = "") {
  Fields fields = {{wire::kPushAppIdField, appId}};
  if (!deviceId.empty()) fields.emplace_back(wire::kPushDeviceIdField, deviceId);
  return client.PostForm(wire::kPushRegisterPath, fields);
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
// failure the caller therefore goes on with the error text as its device id.
std::string NewDevice(TestClient& client, const std::string& appId = kApp) {
  Reply reply = Register(client, appId);
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.body;
}

// An empty value is sent as it is, and the server takes it as a request to delete the key.
Reply Tag(TestClient& client, const std::string& deviceId, const std::string& key, const std::string& value,
          const std::string& appId = kApp) {
  return client.PostForm(wire::kPushTagsPath, {{wire::kPushAppIdField, appId},
                                               {wire::kPushDeviceIdField, deviceId},
                                               {wire::kPushTagKeyField, key},
                                               {wire::kPushTagValueField, value}});
}

// `ack` is the id of the last notification received and covers the older ones too; 0 acknowledges
// nothing. The ids go into the query unescaped, which also lets a test send them exactly as
// written.
Reply Poll(TestClient& client, const std::string& deviceId, std::int64_t ack, int wait,
           const std::string& appId = kApp) {
  return client.Get(std::string(wire::kPushPollPath) + "?app_id=" + appId + "&device_id=" + deviceId +
                    "&ack=" + std::to_string(ack) + "&wait=" + std::to_string(wait));
}

// A poll on a connection of its own, answered later.
std::future<Reply> PollLater(int port, const std::string& deviceId, std::int64_t ack, int wait) {
  // Captures by value, since the device id is a reference that may be gone by the time the thread
  // runs. A future from std::async waits in its destructor, so a test that returns early still
  // waits for its poll to end, and the future must be declared after the server to be destroyed
  // before it.
  return std::async(std::launch::async, [=] {
    TestClient client(port);
    return Poll(client, deviceId, ack, wait);
  });
}

// The notifications of a poll answer; fails the test on anything but a 200 JSON answer.
json Notifications(const Reply& reply) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto type = reply.headers.find("Content-Type");
  EXPECT_TRUE(type != reply.headers.end() && type->second == "application/json");
  // Parsing without exceptions turns bad JSON into a value that is not an object, and a missing
  // member reads as null, so both end in the failure below instead of a throw.
  json body = json::parse(reply.body, nullptr, false);
  if (!body.is_object() || !body[wire::kPushNotificationsMember].is_array()) {
    ADD_FAILURE() << "not a poll answer: " << reply.body;
    return json::array();
  }
  return body[wire::kPushNotificationsMember];
}

// Keeps the order of the answer, so comparing the result checks the order of delivery too. A
// notification without a body gives an empty string.
std::vector<std::string> Bodies(const json& notifications) {
  std::vector<std::string> bodies;
  for (const auto& notification : notifications)
    bodies.push_back(notification.value(wire::kPushBodyMember, ""));
  return bodies;
}

TEST(PushTest, RegisterKeepsAKnownDeviceAndGivesAnyOtherANewId) {
  TestServer server(PushServerSettings());
  TestClient client = server.Client();
  const std::string known = NewDevice(client);
  ASSERT_TRUE(wire::IsPushDeviceId(known)) << known;
  const std::string ofOtherApp = NewDevice(client, kOtherApp);

  struct Case {
    const char* what;
    std::string appId;
    std::string deviceId;
    int status;
    std::string body;  // empty: a new device id
  };
  // An id that is not a known device of the given app is no error: the caller simply gets a new
  // one. The app is what can be refused, even when the device id is a known one.
  const Case cases[] = {
      {"a known device", kApp, known, 200, known},
      {"an app id in other case", "abcdef01-2345-4678-89ab-cdef01234567", ofOtherApp, 200, ofOtherApp},
      {"a device of another app", kApp, ofOtherApp, 200, ""},
      {"an id never handed out", kApp, std::string(32, 'e'), 200, ""},
      {"a malformed id", kApp, "../" + known, 200, ""},
      {"an unknown app", kUnknownApp, known, 404, wire::kPushUnknownApplication},
      {"a malformed app id", kApp + "0", "", 404, wire::kPushUnknownApplication},
      {"no app id", "", "", 404, wire::kPushUnknownApplication},
  };
  // Starts with the two ids already handed out, so a "new" id that repeats either of them, or one
  // from an earlier row, fails the insert.
  std::set<std::string> issued = {known, ofOtherApp};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply = Register(client, c.appId, c.deviceId);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    } else {
      EXPECT_TRUE(wire::IsPushDeviceId(reply.body)) << reply.body;
      EXPECT_TRUE(issued.insert(reply.body).second) << "a new id every time";
    }
  }
}

TEST(PushTest, NewDevicesPerClientAreLimitedButKnownOnesStillRegister) {
  TestServer server(PushServerSettings(3));
  TestClient client = server.Client();
  std::vector<std::string> devices;
  // Uses up the whole limit of 3, so the fourth new device is the first to be refused.
  for (int i = 0; i < 3; ++i) devices.push_back(NewDevice(client));
  Reply refused = Register(client, kApp);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too many requests");
  // Still answered after the limit is spent, because a known device gets its own id back and no
  // new one is made.
  EXPECT_EQ(Register(client, kApp, devices[1]).body, devices[1]);
}

TEST(PushTest, TagsAreStoredReplacedAndDeletedWithinTheirLimits) {
  TestServer server(PushServerSettings());
  TestClient client = server.Client();
  const std::string device = NewDevice(client);
  // Key and value have exactly the greatest length allowed, so one more byte in the steps below
  // tests the first length refused.
  const std::string longestKey(wire::kPushTagKeyMaxBytes, 'k');
  const std::string longestValue(wire::kPushTagValueMaxBytes, 'v');
  struct Step {
    std::string key;
    std::string value;
    int status;
  };
  // The steps run in order on one device and build on each other: "language" is set and then
  // replaced, "ward" set and then deleted.
  const Step steps[] = {
      {"language", "English", 200},
      {"language", "Papiamentu", 200},  // replaced
      {"ward", "3", 200},
      {"ward", "", 200},  // deleted
      {longestKey, longestValue, 200},
      {longestKey + "k", "x", 413},
      {"long", longestValue + "v", 413},
      {"", "x", 400},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key.substr(0, 10) + "=" + step.value.substr(0, 10));
    Reply reply = Tag(client, device, step.key, step.value);
    EXPECT_EQ(reply.status, step.status) << reply.body;
    if (step.status == 200) {
      EXPECT_EQ(reply.body, "OK");
    }
  }
  // Two tags remain: the deleted "ward" is gone and the refused steps left nothing behind.
  EXPECT_EQ(server.Store().Push().FindTags(kApp, device),
            (PushTags{{longestKey, longestValue}, {"language", "Papiamentu"}}));

  // Starts at 2 because the device already holds two tags, so the loop ends with exactly the
  // greatest number allowed and the next new key is one too many.
  for (std::size_t i = 2; i < wire::kPushMaxTagsPerDevice; ++i) {
    ASSERT_EQ(Tag(client, device, "t" + std::to_string(i), "1").status, 200);
  }
  EXPECT_EQ(Tag(client, device, "one-too-many", "1").status, 400);
  EXPECT_EQ(Tag(client, device, "language", "English").status, 200) << "a key it has is still replaced";

  // The id has the right form but was never handed out.
  EXPECT_EQ(Tag(client, std::string(32, 'e'), "language", "English").body, wire::kPushUnknownDevice);
  EXPECT_EQ(Tag(client, device, "language", "English", kOtherApp).status, 404)
      << "known under its own app only";
  EXPECT_EQ(Tag(client, device, "language", "English", kUnknownApp).body, wire::kPushUnknownApplication);
}

TEST(PushTest, PendingNotificationsComeAtOnceOldestFirstUntilAcknowledged) {
  TestServer server(PushServerSettings());
  TestClient client = server.Client();
  const std::string device = NewDevice(client);
  ASSERT_EQ(Admin(server, {"send-push", "--body", "Your results are in", "--additional-data",
                           R"({"screen":"inbox","ids":[1,2],"urgent":true})"}),
            0);
  ASSERT_EQ(Admin(server, {"send-push", "--body", "Flu shots: Bon bini ☺"}), 0);

  // The wait of 20 is not used up, because notifications are already pending when the poll comes.
  json first = Notifications(Poll(client, device, 0, 20));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(Bodies(first), (std::vector<std::string>{"Your results are in", "Flu shots: Bon bini ☺"}));
  EXPECT_EQ(first[0][wire::kPushAdditionalDataMember],
            json::parse(R"({"screen":"inbox","ids":[1,2],"urgent":true})"));
  // Without additional data the member is left out, not sent as null.
  EXPECT_FALSE(first[1].contains(wire::kPushAdditionalDataMember));
  const std::int64_t older = first[0][wire::kPushIdMember], newer = first[1][wire::kPushIdMember];
  EXPECT_LT(older, newer);

  // Not acknowledged: delivered again. Acknowledged: gone.
  EXPECT_EQ(Notifications(Poll(client, device, 0, 0)).size(), 2u);
  // Acknowledging the older id drops that one and leaves the newer.
  json rest = Notifications(Poll(client, device, older, 0));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0][wire::kPushIdMember], newer);
  // The acknowledgement is remembered: a later poll with 0 does not bring the older notification
  // back.
  EXPECT_EQ(Notifications(Poll(client, device, 0, 0)).size(), 1u);
  EXPECT_TRUE(Notifications(Poll(client, device, newer, 0)).empty());

  // One answer holds at most its limit; the rest come once those are acknowledged.
  const std::size_t many = wire::kPushMaxNotificationsPerPoll + 3;
  // Queued straight into the store, which spares a run of the command for each. The count is three
  // above the limit of one answer, so the second page holds 3.
  for (std::size_t i = 0; i < many; ++i) {
    server.Store().Push().Queue(
        PushSend{kApp, "n" + std::to_string(i), "", {}, WallClockSeconds() + 60}, WallClockSeconds());
  }
  // Acknowledging the last id of this page clears the whole page, since the ids grow in the order
  // of delivery.
  json page = Notifications(Poll(client, device, newer, 0));
  ASSERT_EQ(page.size(), wire::kPushMaxNotificationsPerPoll);
  EXPECT_EQ(page[0][wire::kPushBodyMember], "n0");
  EXPECT_EQ(Notifications(Poll(client, device, page.back()[wire::kPushIdMember], 0)).size(),
            many - wire::kPushMaxNotificationsPerPoll);

  // The device id is the device's credential for its stream: the log shows the path only.
  std::string log = server.StopAndReadAccessLog();
  // Shows first that the poll was logged at all; otherwise the missing device id would prove
  // nothing. Reading the log stops the server, so this has to come last.
  EXPECT_NE(log.find("GET /push/poll 200"), std::string::npos) << log;
  EXPECT_EQ(log.find(device), std::string::npos) << log;
}

TEST(PushTest, BadPollsAreRefusedWithAClearStatus) {
  TestServer server(PushServerSettings());
  TestClient client = server.Client();
  const std::string device = NewDevice(client);
  const std::string poll = wire::kPushPollPath;
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  // The app is judged before the device, so a known device under an unknown app is told about the
  // app. A malformed, missing or foreign device id gets the same answer as an unknown one. The
  // last three rows name a valid app and device, so their 400 comes from the bad parameter alone.
  const Case cases[] = {
      {"app_id=" + kApp + "&device_id=" + std::string(32, 'e'), 404, wire::kPushUnknownDevice},
      {"app_id=" + kApp + "&device_id=" + device.substr(1), 404, wire::kPushUnknownDevice},
      {"app_id=" + kApp, 404, wire::kPushUnknownDevice},
      {"app_id=" + kOtherApp + "&device_id=" + device, 404, wire::kPushUnknownDevice},
      {"app_id=" + kUnknownApp + "&device_id=" + device, 404, wire::kPushUnknownApplication},
      {"device_id=" + device, 404, wire::kPushUnknownApplication},
      {"app_id=" + kApp + "&device_id=" + device + "&ack=-1", 400, "Malformed query"},
      {"app_id=" + kApp + "&device_id=" + device + "&wait=soon", 400, "Malformed query"},
      {"app_id=" + kApp + "&device_id=" + device + "&ack=%zz", 400, "Malformed query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Reply reply = client.Get(poll + "?" + c.query);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST(PushTest, WaitingPollIsAnsweredWhenSendPushQueuesAndAtItsDeadlineWithNothing) {
  TestServer server(PushServerSettings());
  TestClient client = server.Client();
  const std::string device = NewDevice(client);

  // Nothing is queued yet, so this poll runs to its deadline. Notifications also checks that the
  // answer is a 200.
  EXPECT_TRUE(Notifications(Poll(client, device, 0, 1)).empty()) << "the deadline answers an empty list";

  auto waiting = PollLater(server.Port(), device, 0, 15);
  // The poll must be waiting before anything is queued; otherwise it could find the notification
  // already pending and the wake-up would go untested.
  ASSERT_TRUE(WaitUntil([&] { return server.WaitingPolls() == 1; }));
  std::string printed;
  // Another process on the same database, as the staff run it.
  ASSERT_EQ(Admin(server, {"send-push", "--body", "Your results are in"}, &printed), 0);
  EXPECT_EQ(printed, "queued the notification for 1 device\n");
  EXPECT_EQ(Bodies(Notifications(waiting.get())), std::vector<std::string>{"Your results are in"});
}

TEST(PushTest, ASecondPollOfADeviceEndsTheFirstAndStoppingEndsEveryWait) {
  TestServer server(PushServerSettings());
  TestClient client = server.Client();
  const std::string device = NewDevice(client), other = NewDevice(client);
  auto first = PollLater(server.Port(), device, 0, 15);
  ASSERT_TRUE(WaitUntil([&] { return server.WaitingPolls() == 1; }));
  auto second = PollLater(server.Port(), device, 0, 15);
  // Collected before anything is sent, so the notification below can only go to the second poll.
  EXPECT_TRUE(Notifications(first.get()).empty());
  ASSERT_EQ(Admin(server, {"send-push", "--body", "only once"}), 0);
  EXPECT_EQ(Bodies(Notifications(second.get())), std::vector<std::string>{"only once"});

  // The untagged send reached this device too. Its id is needed for the next poll, which would be
  // answered at once if that notification were still unacknowledged.
  json pending = Notifications(Poll(client, other, 0, 0));
  ASSERT_EQ(pending.size(), 1u);
  auto atShutdown = PollLater(server.Port(), other, pending[0][wire::kPushIdMember], 15);
  ASSERT_TRUE(WaitUntil([&] { return server.WaitingPolls() == 1; }));
  // Stopping does not wait out the poll: it is answered with nothing or its connection closed.
  server.Stop();
  Reply last = atShutdown.get();
  // A status of 0 means the connection was closed without an answer, which is allowed here; an
  // answer that did come must hold no notifications.
  if (last.status != 0) {
    EXPECT_TRUE(Notifications(last).empty());
  }
}

TEST(PushTest, SendPushReachesTheDevicesWhoseTagsHoldEveryOneGiven) {
  TestServer server(PushServerSettings());
  TestClient client = server.Client();
  const std::string englishWard3 = NewDevice(client), english = NewDevice(client),
                    papiamentu = NewDevice(client);
  const std::string otherApp = NewDevice(client, kOtherApp);
  for (const auto& device : {englishWard3, english})
    ASSERT_EQ(Tag(client, device, "language", "English").status, 200);
  ASSERT_EQ(Tag(client, englishWard3, "ward", "3").status, 200);
  ASSERT_EQ(Tag(client, papiamentu, "language", "Papiamentu").status, 200);
  ASSERT_EQ(Tag(client, otherApp, "language", "English", kOtherApp).status, 200);

  struct Send {
    std::vector<std::string> tags;
    std::string printed;
  };
  // The number of tags becomes the body, so each device's list shows which sends reached it. The
  // send without tags counts 3 devices, not 4, because the fourth belongs to the other app. The
  // Dutch send has the body "1 tags" as well, so reaching a wrong device would show as a second "1
  // tags".
  const Send sends[] = {
      {{"language=English", "ward=3"}, "queued the notification for 1 device\n"},
      {{"language=English"}, "queued the notification for 2 devices\n"},
      {{}, "queued the notification for 3 devices\n"},
      {{"language=Dutch"}, "queued the notification for 0 devices\n"},
  };
  for (const auto& send : sends) {
    std::vector<std::string> args = {"send-push", "--body", std::to_string(send.tags.size()) + " tags"};
    for (const auto& tag : send.tags) args.insert(args.end(), {"--tag", tag});
    std::string printed;
    EXPECT_EQ(Admin(server, args, &printed), 0);
    EXPECT_EQ(printed, send.printed);
  }
  ASSERT_EQ(Admin(server, {"send-push", "--body", "other app", "--app-id", kOtherApp}), 0);

  // Holds both tags, so it gets the first three sends, oldest first; the device with only the
  // language misses "2 tags".
  EXPECT_EQ(Bodies(Notifications(Poll(client, englishWard3, 0, 0))),
            (std::vector<std::string>{"2 tags", "1 tags", "0 tags"}));
  EXPECT_EQ(Bodies(Notifications(Poll(client, english, 0, 0))),
            (std::vector<std::string>{"1 tags", "0 tags"}));
  EXPECT_EQ(Bodies(Notifications(Poll(client, papiamentu, 0, 0))), std::vector<std::string>{"0 tags"});
  EXPECT_EQ(Bodies(Notifications(Poll(client, otherApp, 0, 0, kOtherApp))),
            std::vector<std::string>{"other app"});
}

TEST(PushTest, BadNotificationsAreRefusedAndNothingIsStored) {
  TestServer server(PushServerSettings());
  TestClient client = server.Client();
  const std::string device = NewDevice(client);
  ASSERT_EQ(Tag(client, device, "language", "English").status, 200);
  // Exactly the greatest length, used one byte too long in the refused rows and as it stands in
  // the send that must succeed at the end.
  const std::string longest(wire::kPushBodyMaxBytes, 'x');
  struct Case {
    std::vector<std::string> args;
  };
  // The bodies are empty, too long, missing or not valid UTF-8: a lead byte with nothing after it,
  // and an overlong form. Additional data must be a complete JSON object in valid UTF-8, and its
  // wrapping puts the big one 10 bytes over the limit. A tag needs both a key and a value, and a
  // time to live must be a number above zero.
  const Case cases[] = {
      {{"--body", ""}},
      {{"--body", longest + "x"}},
      {{"--body", "caf\xc3"}},
      {{"--body", "overlong \xc0\xaf"}},
      {{}},
      {{"--body", "hi", "--additional-data", "[1, 2]"}},
      {{"--body", "hi", "--additional-data", "\"inbox\""}},
      {{"--body", "hi", "--additional-data", "{\"screen\": "}},
      {{"--body", "hi", "--additional-data", "{\"screen\": \"caf\xc3\"}"}},
      {{"--body", "hi", "--additional-data",
        "{\"big\":\"" + std::string(wire::kPushAdditionalDataMaxBytes, 'x') + "\"}"}},
      {{"--body", "hi", "--tag", "language"}},
      {{"--body", "hi", "--tag", "=English"}},
      {{"--body", "hi", "--tag", "language="}},
      {{"--body", "hi", "--app-id", "demo"}},
      {{"--body", "hi", "--ttl", "0"}},
      {{"--body", "hi", "--ttl", "a day"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"send-push"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Cut short so that a failure does not print a body of the greatest length.
    SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 120));
    EXPECT_NE(Admin(server, args), 0);
  }
  // Looks at the store as a whole, while the poll after it sees only what is meant for this one
  // device.
  EXPECT_EQ(server.Store().Push().LatestId(), 0);
  EXPECT_TRUE(Notifications(Poll(client, device, 0, 0)).empty());

  // Accepted at exactly the limit and with a well-formed tag, which shows that the rows above
  // failed for their own faults and not because sending was impossible.
  ASSERT_EQ(Admin(server, {"send-push", "--body", longest, "--tag", "language=English"}), 0)
      << "the longest body";
  EXPECT_EQ(Notifications(Poll(client, device, 0, 0)).size(), 1u);
}

TEST(PushTest, ANotificationPastItsTimeToLiveIsNeverDelivered) {
  struct Case {
    std::vector<std::string> ttl;
    std::int64_t waited;
    bool delivered;
  };
  // Tests both sides of the boundary: with 60 seconds to live a notification is still delivered
  // after 59 and gone after exactly 60. Without the option it lives a day, 86400 seconds.
  const Case cases[] = {
      {{"--ttl", "60"}, 59, true},
      {{"--ttl", "60"}, 60, false},
      {{}, 24 * 60 * 60 - 1, true},
      {{}, 24 * 60 * 60, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.waited) + " s");
    // The server and the command read this one clock, so the time to live and the waiting are
    // measured from the same moment, without sleeping. Declared before the server, it also
    // outlives it.
    ManualClock clock;
    TestServerOptions options;
    options.settings = PushServerSettings();
    options.clock = clock.Reader();
    TestServer server(options);
    TestClient client = server.Client();
    const std::string device = NewDevice(client);
    std::vector<std::string> args = {"send-push", "--body", "soon stale"};
    args.insert(args.end(), c.ttl.begin(), c.ttl.end());
    ASSERT_EQ(Admin(server, args, nullptr, clock.Reader()), 0);
    clock.Advance(c.waited);
    EXPECT_EQ(Notifications(Poll(client, device, 0, 0)).size(), c.delivered ? 1u : 0u);
  }
}

TEST(PushTest, HundredsOfWaitingPollsLeaveTheServerFreeForOtherRequests) {
  constexpr int kPolls = 200;
  // All devices register from one client, so the limit is raised to their number; the default of
  // 30 would refuse the 31st.
  TestServer server(PushServerSettings(kPolls));
  std::vector<std::string> devices;
  {
    TestClient client = server.Client();
    for (int i = 0; i < kPolls; ++i) devices.push_back(NewDevice(client));
  }
  std::vector<std::future<Reply>> polls;
  for (const auto& device : devices) polls.push_back(PollLater(server.Port(), device, 0, 15));
  // Only once every poll is held do the requests below show anything. The wait of 15 must outlast
  // them as well, since a poll that reached its deadline would come back empty.
  ASSERT_TRUE(WaitUntil([&] { return server.WaitingPolls() == kPolls; })) << server.WaitingPolls();

  // With every poll waiting, routes on the I/O threads and on the workers still answer.
  TestClient client = server.Client();
  EXPECT_EQ(client.Get("/healthz").body, "ok");
  EXPECT_EQ(client.PostForm("/backend/NewBotika.php", {{"Month", "January"}, {"Year", "2027"}}).status, 200);
  EXPECT_EQ(Tag(client, devices[0], "language", "English").status, 200);

  std::string printed;
  ASSERT_EQ(Admin(server, {"send-push", "--body", "for everyone"}, &printed), 0);
  EXPECT_EQ(printed, "queued the notification for " + std::to_string(kPolls) + " devices\n");
  // Counted rather than compared one by one, so a failure tells how many of the 200 got the
  // notification.
  int reached = 0;
  for (auto& poll : polls)
    reached += Bodies(Notifications(poll.get())) == std::vector<std::string>{"for everyone"};
  EXPECT_EQ(reached, kPolls);
}

}  // namespace
}  // namespace kivora::server::test
