// The push client of this deployment against a scripted push service on loopback: registration
// and the kept device id, tags only once registered, the long-poll with its acknowledgements and
// duplicates, opening what the presenter showed, an unknown device registering again, back-off
// while the service cannot be reached, the consent setting, the log levels, and the long-poll
// left out of what the app waits for.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flows/app_fixture.hpp"
#include "platform/curl_http.hpp"
#include "platform/debug_log.hpp"
#include "platform/files.hpp"
#include "platform/service_push_client.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

using platform::ServicePushClient;
using support::ReceivedRequest;
using support::ScriptedReply;

constexpr const char* kAppId = "3f2c8a10-5b7e-4d21-9c0a-7e5f1b2d4c6e";
constexpr const char* kFirstDevice = "00112233445566778899aabbccddeeff";
constexpr const char* kSecondDevice = "ffeeddccbbaa99887766554433221100";

std::string Field(const ReceivedRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.form) {
    if (key == name) return value;
  }
  return "<absent>";
}

// The query parameters of a poll, as the service reads them.
std::map<std::string, std::string> Query(const ReceivedRequest& request) {
  std::map<std::string, std::string> params;
  for (const auto& [key, value] : request.query) params[key] = value;
  return params;
}

class RecordingPresenter final : public platform::NotificationPresenter {
 public:
  void Show(std::uint64_t id, const std::string& body) override { shown.emplace_back(id, body); }
  void Open(std::uint64_t id) { ReportOpened(id); }
  std::vector<std::pair<std::uint64_t, std::string>> shown;
};

// One client on the real HTTP client, with a clock the test moves.
class ServicePushClientTest : public ::testing::Test {
 protected:
  ServicePushClientTest() {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  ~ServicePushClientTest() override {
    client.reset();
    std::filesystem::remove_all(folder);
  }
  void Make(const std::string& baseUrl, bool init = true) {
    client = std::make_unique<ServicePushClient>(http, log, files, baseUrl, [this] { return now; });
    client->SetPresenter(&presenter);
    client->SetLogLevel(platform::PushLogLevel::Verbose, platform::PushLogLevel::None);
    client->AddSubscriptionObserver(
        this, [this](const platform::PushSubscriptionChange& c) { subscriptions.push_back(c.ToString()); });
    client->AddPermissionObserver(this, [this](const platform::PushPermissionChange&) { ++permissions; });
    if (init) Init();
  }
  void Init() {
    client->StartInit(kAppId)
        .HandleNotificationReceived([this](const platform::PushNotification& n) {
          received.push_back(n.payload.body + "|" + n.payload.additionalData.value_or("null"));
        })
        .HandleNotificationOpened([this](const platform::PushOpenedResult& r) {
          opened.push_back(r.notification.payload.body + "|" +
                           r.notification.payload.additionalData.value_or("null"));
        })
        .EndInit();
  }
  // Polls as the frame loop does until done() holds; false after a generous real-time limit.
  template <typename Done>
  bool PumpUntil(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      http.Wait(5);
      http.Poll();
      client->Poll();
    }
    return true;
  }
  std::vector<std::string> ClientLines() {
    std::vector<std::string> lines;
    for (const auto& line : log.Take()) {
      if (line.text.starts_with("push client: ")) lines.push_back(line.text);
    }
    return lines;
  }

  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kivora-push-" + std::to_string(::getpid()));
  // What the scripted routes count, declared before the service: its workers may still answer a
  // poll after the test body has ended, until the service stops.
  std::mutex scriptMutex;
  int scriptCalls = 0;
  // The service, declared before the HTTP client so that it stops after the client has closed its
  // kept connections: a connection still open makes the server's stop wait out its keep-alive
  // time (5 s) before its worker lets go.
  support::ScriptedServer server;
  platform::CurlHttp http;
  platform::DebugLog log;
  platform::Files files{folder};
  RecordingPresenter presenter;
  double now = 0;
  std::unique_ptr<ServicePushClient> client;
  std::vector<std::string> subscriptions;
  int permissions = 0;
  std::vector<std::string> received;
  std::vector<std::string> opened;
};

TEST_F(ServicePushClientTest, RegistersSendsTagsOnceRegisteredAndLongPollsWithAcknowledgements) {
  server.Route("POST", "/push/register", ScriptedReply{200, std::string(kFirstDevice) + "\n"});
  server.Route("POST", "/push/tags", ScriptedReply{200, "OK"});
  server.Route("GET", "/push/poll", [this](const ReceivedRequest&) {
    std::lock_guard lock(scriptMutex);
    ScriptedReply reply;
    reply.contentType = "application/json";
    switch (scriptCalls++) {
      case 0:
        reply.body = R"({"notifications":[{"id":1,"body":"Results ready"},)"
                     R"({"id":2,"body":"Flu shots","additionalData":{"screen":"inbox","n":[1,2]}}]})";
        break;
      case 1:  // the answer that acknowledged 2 was lost: 2 comes again
        reply.body = R"({"notifications":[{"id":2,"body":"Flu shots"},{"id":3,"body":"Closed Monday"}]})";
        break;
      default:  // the service's deadline, with nothing new
        reply.body = R"({"notifications":[]})";
        reply.delay = std::chrono::milliseconds(100);
    }
    return reply;
  });
  Make(server.BaseUrl(), false);
  client->SendTag("languageTagName", "");
  client->SendTag("languageTagName", "English");
  Init();

  ASSERT_TRUE(PumpUntil([&] { return server.RequestsTo("/push/poll").size() >= 4; }));
  std::vector<ReceivedRequest> registers = server.RequestsTo("/push/register");
  ASSERT_EQ(registers.size(), 1u);
  EXPECT_EQ(registers[0].form, (std::vector<std::pair<std::string, std::string>>{{"app_id", kAppId}}));
  std::vector<ReceivedRequest> tags = server.RequestsTo("/push/tags");
  ASSERT_EQ(tags.size(), 1u);  // the latest value of the key only
  EXPECT_EQ(tags[0].form, (std::vector<std::pair<std::string, std::string>>{{"app_id", kAppId},
                                                                            {"device_id", kFirstDevice},
                                                                            {"key", "languageTagName"},
                                                                            {"value", "English"}}));

  std::vector<ReceivedRequest> pollRequests = server.RequestsTo("/push/poll");
  std::vector<std::string> acks;
  for (const auto& request : pollRequests) {
    auto query = Query(request);
    EXPECT_EQ(query["app_id"], kAppId);
    EXPECT_EQ(query["device_id"], kFirstDevice);
    EXPECT_EQ(query["wait"], "20");
    acks.push_back(query["ack"]);
  }
  EXPECT_EQ(std::vector<std::string>(acks.begin(), acks.begin() + 4),
            (std::vector<std::string>{"0", "2", "3", "3"}));
  EXPECT_EQ(received,
            (std::vector<std::string>{"Results ready|null", R"(Flu shots|{"n":[1,2],"screen":"inbox"})",
                                      "Closed Monday|null"}));
  EXPECT_EQ(presenter.shown.size(), 3u);
  EXPECT_EQ(subscriptions,
            (std::vector<std::string>{R"({"from":{"userId":"","subscribed":false},"to":{"userId":")" +
                                      std::string(kFirstDevice) + R"(","subscribed":true}})"}));
  EXPECT_EQ(permissions, 1);
  auto kept = files.ReadAllBytes(ServicePushClient::kDeviceIdFile);
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), kFirstDevice);

  // Opening what the presenter shows hands that notification to the opened handler, once.
  presenter.Open(2);
  presenter.Open(2);
  presenter.Open(99);
  client->Poll();
  EXPECT_EQ(opened, (std::vector<std::string>{R"(Flu shots|{"n":[1,2],"screen":"inbox"})"}));
  EXPECT_EQ(client->LastReceived()->payload.body, "Closed Monday");

  // A later start registers with the device id it kept.
  client.reset();
  Make(server.BaseUrl());
  ASSERT_TRUE(PumpUntil([&] { return server.RequestsTo("/push/register").size() == 2; }));
  EXPECT_EQ(Field(server.RequestsTo("/push/register")[1], "device_id"), kFirstDevice);
}

TEST_F(ServicePushClientTest, AnUnknownDeviceRegistersAgainAndSendsItsTagsToTheNewDevice) {
  server.Route("POST", "/push/register", [this](const ReceivedRequest&) {
    std::lock_guard lock(scriptMutex);
    return ScriptedReply{200, scriptCalls++ == 0 ? kFirstDevice : kSecondDevice};
  });
  server.Route("POST", "/push/tags", ScriptedReply{200, "OK"});
  server.Route("GET", "/push/poll", [](const ReceivedRequest& request) {
    if (Query(request)["device_id"] == kFirstDevice) return ScriptedReply{404, "Unknown device"};
    ScriptedReply reply{200, R"({"notifications":[]})", "application/json"};
    reply.delay = std::chrono::milliseconds(100);
    return reply;
  });
  Make(server.BaseUrl());
  client->SendTag("languageTagName", "Papiamentu");
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& request : server.RequestsTo("/push/poll"))
      if (Query(request)["device_id"] == kSecondDevice) return true;
    return false;
  }));
  std::vector<ReceivedRequest> registers = server.RequestsTo("/push/register");
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_EQ(Field(registers[1], "device_id"), kFirstDevice);
  ASSERT_TRUE(PumpUntil([&] {
    return !server.RequestsTo("/push/tags").empty() &&
           Field(server.RequestsTo("/push/tags").back(), "device_id") == kSecondDevice;
  }));
  EXPECT_EQ(client->DeviceId(), kSecondDevice);
  EXPECT_EQ(subscriptions.size(), 2u);
  std::vector<std::string> lines = ClientLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "push client: the service does not know device " + std::string(kFirstDevice) +
                          "; registering again"),
            lines.end());
}

// Every failure waits before the next attempt: one second, doubling up to a minute. Nothing is
// asked of the service before its time, and a refusal it answers counts as a failure too.
TEST_F(ServicePushClientTest, AnUnreachableServiceIsRetriedWithGrowingPauses) {
  support::ScriptedServer& closed = server;
  std::string unreachable = closed.BaseUrl();
  {
    // Nothing listens on the port once this server is gone.
    support::ScriptedServer gone;
    unreachable = gone.BaseUrl();
  }
  Make(unreachable);
  client->SetLogLevel(platform::PushLogLevel::Warn, platform::PushLogLevel::None);
  log.Take();
  std::vector<std::string> pauses;
  for (int attempt = 0; attempt < 8; ++attempt) {
    client->Poll();
    ASSERT_EQ(http.BackgroundInFlight(), 1) << attempt;
    ASSERT_TRUE(PumpUntil([&] { return http.BackgroundInFlight() == 0; }));
    client->Poll();
    EXPECT_EQ(http.BackgroundInFlight(), 0) << "an attempt before its time";
    std::optional<double> due = client->UntilDue();
    ASSERT_TRUE(due);
    pauses.push_back(std::to_string(static_cast<int>(*due)));
    now += *due;
  }
  EXPECT_EQ(pauses, (std::vector<std::string>{"1", "2", "4", "8", "16", "32", "60", "60"}));
  std::vector<std::string> lines = ClientLines();
  ASSERT_EQ(lines.size(), 8u);  // warnings only: no verbose or debug lines at this level
  EXPECT_TRUE(lines[0].starts_with("push client: registration failed: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("; retrying in 1 s")) << lines[0];
  EXPECT_EQ(http.InFlight(), 0);

  // An answering service that refuses the application is retried the same way, and success
  // starts the pauses afresh.
  closed.Route("POST", "/push/register", ScriptedReply{404, "Unknown application"});
  client.reset();
  now = 0;
  Make(closed.BaseUrl());
  client->Poll();
  ASSERT_TRUE(PumpUntil([&] { return http.BackgroundInFlight() == 0 && client->UntilDue(); }));
  EXPECT_EQ(*client->UntilDue(), 1.0);
  std::vector<std::string> refused = ClientLines();
  EXPECT_NE(std::find_if(refused.begin(), refused.end(),
                         [](const std::string& l) {
                           return l.find("registration failed: 404 Not Found (Unknown application)") !=
                                  std::string::npos;
                         }),
            refused.end());
}

TEST_F(ServicePushClientTest, WithConsentRequiredNothingHappensUntilItIsGivenAndLevelNoneWritesNothing) {
  server.Route("POST", "/push/register", ScriptedReply{200, kFirstDevice});
  server.Route("GET", "/push/poll", ScriptedReply::Stalled());
  Make(server.BaseUrl(), false);
  client->SetLogLevel(platform::PushLogLevel::None, platform::PushLogLevel::None);
  client->SetRequiresUserPrivacyConsent(true);
  Init();
  for (int i = 0; i < 5; ++i) client->Poll();
  EXPECT_EQ(http.BackgroundInFlight(), 0);
  EXPECT_FALSE(client->UntilDue());
  EXPECT_EQ(permissions, 0);

  client->ProvideUserConsent(true);
  ASSERT_TRUE(PumpUntil([&] { return server.RequestsTo("/push/poll").size() == 1; }));
  EXPECT_EQ(permissions, 1);
  EXPECT_TRUE(ClientLines().empty());
  // The open long-poll ends with the client.
  client.reset();
  EXPECT_EQ(http.BackgroundInFlight(), 0);
  server.ReleaseStalls();
}

// The app with the service client: the open long-poll is background traffic, so the app settles.
class PushServiceAppTest : public AppFixture {};

TEST_F(PushServiceAppTest, TheOpenLongPollDoesNotKeepTheAppFromSettling) {
  support::ScriptedServer server;
  server.Route("POST", "/push/register", ScriptedReply{200, kFirstDevice});
  server.Route("POST", "/push/tags", ScriptedReply{200, "OK"});
  server.Route("GET", "/push/poll", ScriptedReply::Stalled());
  frontends::AppOptions options;
  options.backendUrl = server.BaseUrl();
  options.pushService = true;
  Launch(options);
  ASSERT_NE(host->ServicePush(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !server.RequestsTo("/push/poll").empty(); }));
  EXPECT_TRUE(Settle());
  EXPECT_EQ(host->Curl().BackgroundInFlight(), 1);
  EXPECT_EQ(host->Http()->InFlight(), 0);
  std::vector<std::string> lines = LogTexts();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "SUBSCRIPTION stateChanges.to.userId: " + std::string(kFirstDevice)),
            lines.end());
  host.reset();
  server.ReleaseStalls();
}

}  // namespace
}  // namespace kivora::testing
