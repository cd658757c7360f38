// Push notification handling in the whole app, with the recording push client: what creation
// asks of the client, opening a notification (with and without additional data, before anyone
// signed in, while the start-up switch still waits), a notification that only arrives, the
// observers' lines, the tag of every label pass, and a second layout with its own instance.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/backend/inbox.hpp"
#include "app/i18n/language_script.hpp"
#include "app/push/notifications_push_script.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/push_client.hpp"
#include "platform/widget.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

using app::NotificationsPushScript;
using app::Screen;
using platform::PushNotification;
using support::ScriptedReply;

constexpr const char* kMessagesPath = "/backend/Messages.php";

// Builds the notification the recording client delivers. Passing std::nullopt as data gives a
// notification without additional data, which takes a different log line from one whose data is a
// string.
PushNotification Notification(std::string body, std::optional<std::string> data) {
  PushNotification notification;
  notification.payload.body = std::move(body);
  notification.payload.additionalData = std::move(data);
  return notification;
}

// Every node's own flag, in tree order: what the screen shows.
std::vector<bool> Flags(const platform::Widget& node) {
  // The node's own flag comes first, then the whole list of each child in turn. An active root
  // with one hidden and one active leaf gives {true, false, true}. An added or removed node
  // changes the length, so comparing two lists catches that as well as a changed flag.
  std::vector<bool> flags{node.Active()};
  for (std::size_t i = 0; i < node.ChildCount(); ++i) {
    std::vector<bool> below = Flags(*node.Child(i));
    flags.insert(flags.end(), below.begin(), below.end());
  }
  return flags;
}

class PushNotificationsTest : public AppFixture {
 protected:
  // A start against the scripted backend; with an address saved, a signed-in start.
  void Start(const std::string& savedEmail) {
    // The preference and the profile reply have to be in place before Launch, because the start
    // itself reads them. The second field of the reply is the language, which later shows up in
    // the inbox posts.
    if (!savedEmail.empty()) {
      SavePref("Email", savedEmail);
      server.Route("POST", "/backend/GetProfile.php",
                   ScriptedReply{200, "7;Papiamentu;Ana;Lopez;555-0101;" + savedEmail + ";Yes;;;O+;none;"});
    }
    server.Route("POST", kMessagesPath, ScriptedReply{200, ""});
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    Launch(options);
    // The pointer is borrowed from the current host, so it is good only until host is reset. Each
    // call of Start fetches it again. The ASSERT below is also why this helper must return void.
    push = host->RecordingPush();
    ASSERT_NE(push, nullptr);
  }
  // Collects the Language field of the inbox posts in the order the server received them, so
  // back() is the language of the latest load. A post without that field adds nothing to the list.
  std::vector<std::string> MessagesLanguages() const {
    std::vector<std::string> languages;
    for (const auto& request : server.RequestsTo(kMessagesPath)) {
      for (const auto& [name, value] : request.form) {
        if (name == "Language") languages.push_back(value);
      }
    }
    return languages;
  }

  support::ScriptedServer server;
  platform::RecordingPushClient* push = nullptr;
};

TEST_F(PushNotificationsTest, CreationPublishesTheInstanceAndInitialisesTheClientOnce) {
  Start("");
  auto* script =
      host->Runtime().Root().FindChild("NotificationsPush")->GetComponent<NotificationsPushScript>();
  ASSERT_NE(script, nullptr);
  // The class-level pointers are compared with the objects the fixture holds for the same layout,
  // so they must name these very objects and not merely be set.
  EXPECT_EQ(NotificationsPushScript::notificationsPushScript, script);
  EXPECT_EQ(NotificationsPushScript::canvaaas, canvas);
  EXPECT_EQ(NotificationsPushScript::connnection, connection);
  EXPECT_EQ(NotificationsPushScript::foooter, canvas->Canvas[Screen::FooterBar]);
  EXPECT_FALSE(NotificationsPushScript::requiresUserPrivacyConsent);

  EXPECT_EQ(push->inits, 1);
  EXPECT_EQ(push->AppId(), host->Settings().pushAppId);
  EXPECT_EQ(push->DeviceLogLevel(), platform::PushLogLevel::Verbose);
  EXPECT_EQ(push->VisualLogLevel(), platform::PushLogLevel::None);
  EXPECT_FALSE(push->RequiresUserPrivacyConsent());
  EXPECT_EQ(push->InFocusDisplaying(), platform::PushDisplayType::Notification);
  // Three observers match the three kinds of report that ObserversWriteTheirLines sends:
  // permission, subscription and email.
  EXPECT_EQ(push->ObserverCount(), 3u);
}

// Opening leads to the same place whatever the notification carries and whoever is signed in:
// the messages screen with the footer bar, and a fresh inbox load in the language held then.
TEST_F(PushNotificationsTest, OpeningShowsTheMessagesWithTheFooterAndLoadsTheInboxAgain) {
  // An empty savedEmail starts with nobody signed in. lastLine is the final line the opening must
  // log, and language is what the inbox post must carry.
  struct Case {
    const char* name;
    std::string savedEmail;
    std::optional<std::string> data;
    std::string lastLine;
    std::string language;
  };
  const std::vector<Case> cases = {
      {"signed in, with data", "ana@lab.example", R"({"screen":"inbox","id":7})",
       R"([HandleNotificationOpened] message Results ready, additionalData: {"screen":"inbox","id":7})",
       "Papiamentu"},
      {"signed in, without data", "ana@lab.example", std::nullopt,
       "[HandleNotificationOpened] Additional Data == null", "Papiamentu"},
      {"nobody yet, without data", "", std::nullopt, "[HandleNotificationOpened] Additional Data == null",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.savedEmail);
    AdvanceTo(1);
    ASSERT_TRUE(Settle());
    // Discards what the start has logged, so that lines.front() below belongs to the opening.
    LogTexts();
    // The server outlives the rounds of this loop and a start may load messages too, so only the
    // difference from this count says anything about the opening.
    std::size_t loadsBefore = server.RequestsTo(kMessagesPath).size();

    // No frame runs between this call and the screen checks, so the screens must change within the
    // delivery itself. The inbox reply takes longer, which is why the requests are counted only
    // after Settle.
    push->DeliverOpened({Notification("Results ready", c.data)});
    EXPECT_EQ(ShownScreens(), (std::vector<int>{Screen::FooterBar, Screen::Messages}));
    EXPECT_TRUE(Flow<app::Inbox>().messagesScreen_1->Active());
    std::vector<std::string> lines = LogTexts();
    // Guards the reads of the first, second and last line. Further lines may stand between the
    // second and the last, and they are not compared.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "HandleNotificationOpened: Results ready");
    EXPECT_EQ(lines[1], "Entra a load messages");
    EXPECT_EQ(lines.back(), c.lastLine);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(server.RequestsTo(kMessagesPath).size(), loadsBefore + 1);
    EXPECT_EQ(MessagesLanguages().back(), c.language);

    // Each round needs an app that knows nothing of the one before. The host goes first, then the
    // profile route and the saved files, so that the third case finds no address. The
    // ModulesScript values are class-level and outlive the host, so they are reset by hand.
    host.reset();
    server.Route("POST", "/backend/GetProfile.php", ScriptedReply{404, ""});
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    app::ModulesScript::ResetToInitialValues();
  }
}

TEST_F(PushNotificationsTest, AReceivedNotificationIsOnlyLogged) {
  Start("ana@lab.example");
  AdvanceTo(1);
  ASSERT_TRUE(Settle());
  LogTexts();
  std::size_t requests = server.RequestCount();
  // Taken once the start has settled; otherwise a late screen change or request of the start would
  // be blamed on the notifications.
  std::vector<bool> before = Flags(host->Runtime().Root());

  push->DeliverReceived(Notification("Flu shots", R"({"k":[1,2]})"));
  push->DeliverReceived(Notification("Closed on Monday", std::nullopt));
  // Gives work put off to a later frame the chance to show itself before flags and requests are
  // compared.
  Frames(3);
  EXPECT_EQ(Flags(host->Runtime().Root()), before);
  EXPECT_EQ(server.RequestCount(), requests);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "HandleNotificationReceived: Flu shots",
                            "displayType: Notification",
                            R"([HandleNotificationReceived] message Flu shots, additionalData: {"k":[1,2]})",
                            "HandleNotificationReceived: Closed on Monday",
                            "displayType: Notification",
                            "[HandleNotificationReceived] Additional Data == null",
                        }));
}

TEST_F(PushNotificationsTest, TheStartUpSwitchStillWaitingReplacesTheMessagesScreenWhenItsWaitEnds) {
  Start("ana@lab.example");
  Frames(1);  // the saved start's switch to the main menu waits 0.16 s
  push->DeliverOpened({Notification("Results ready", std::nullopt)});
  EXPECT_EQ(ShownScreens(), (std::vector<int>{Screen::FooterBar, Screen::Messages}));
  // The opening does not cancel the pending switch. At 0.5 s the wait of 0.16 s is well over, so
  // the main menu has taken the place of the messages while the footer bar stays.
  AdvanceTo(0.5);
  EXPECT_EQ(ShownScreens(), (std::vector<int>{Screen::FooterBar, Screen::MainMenu}));
}

TEST_F(PushNotificationsTest, ObserversWriteTheirLines) {
  Start("");
  LogTexts();
  // Each report is a pair of the state before and the state after. The permission report gives two
  // lines, the subscription report three and the email report two, seven in all and in the order
  // sent.
  push->ReportPermission(
      {{platform::PushPermissionStatus::NotDetermined}, {platform::PushPermissionStatus::Authorized}});
  push->ReportSubscription({{"", false}, {"0123456789abcdef0123456789abcdef", true}});
  push->ReportEmailSubscription({{"", ""}, {"e-17", "ana@lab.example"}});
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "PERMISSION stateChanges.from.status: NotDetermined",
                            "PERMISSION stateChanges.to.status: Authorized",
                            R"(SUBSCRIPTION stateChanges: {"from":{"userId":"","subscribed":false},)"
                            R"("to":{"userId":"0123456789abcdef0123456789abcdef","subscribed":true}})",
                            "SUBSCRIPTION stateChanges.to.userId: 0123456789abcdef0123456789abcdef",
                            "SUBSCRIPTION stateChanges.to.subscribed: True",
                            "EMAIL stateChanges.from.status: , ",
                            "EMAIL stateChanges.to.status: e-17, ana@lab.example",
                        }));
}

TEST_F(PushNotificationsTest, EveryLabelPassSendsTheLanguageTagAsItIs) {
  Start("");
  auto* language = canvas->GetComponent<app::LanguageScript>();
  ASSERT_NE(language, nullptr);
  language->buttonEnglish();
  language->buttonPapiamento();
  // Set directly, past the buttons, to a value neither button gives. The label pass must send it
  // unchanged instead of mapping it to a known language.
  app::ModulesScript::language = "Klingon";
  language->RefreshLanguage();
  language->buttonPapiamento();
  using Tag = std::pair<std::string, std::string>;
  const std::string key = app::LanguageScript::kLanguageTag;
  // The list must match exactly, so the start without a saved address has sent no tag of its own.
  // Papiamentu appears twice because a pass sends its tag even when that value was sent before,
  // while Tags() holds just the latest value of a key.
  EXPECT_EQ(push->sentTags,
            (std::vector<Tag>{{key, "English"}, {key, "Papiamentu"}, {key, "Klingon"}, {key, "Papiamentu"}}));
  EXPECT_EQ(push->Tags().at(key), "Papiamentu");
}

// A second layout brings a second instance: the first lives on outside the new tree, the
// second's object goes, and the class-level references follow the newest screens.
TEST_F(PushNotificationsTest, ASecondInstanceDestroysItsObjectAndTheFirstSurvivesTheNewLayout) {
  Start("");
  auto* first = NotificationsPushScript::notificationsPushScript;
  ASSERT_NE(first, nullptr);
  host->Runtime().LoadLayoutFile(frontends::DefaultLayoutFile());
  Frames(1);
  EXPECT_EQ(NotificationsPushScript::notificationsPushScript, first);
  EXPECT_EQ(host->Runtime().Root().FindChild("NotificationsPush"), nullptr);
  ASSERT_EQ(host->Runtime().Kept().size(), 1u);
  EXPECT_EQ(&first->Object(), host->Runtime().Kept()[0].get());
  // The second layout initialises the client once more, yet the observer count stays at three
  // instead of growing to six.
  EXPECT_EQ(push->inits, 2);
  EXPECT_EQ(push->ObserverCount(), 3u);

  // The fixture took both pointers from the first layout, so they are fetched again from the new
  // tree before anything is compared or read through them.
  canvas = host->Runtime().Root().FindChild("App")->GetComponent<app::CanvasScript>();
  connection = canvas->GetComponent<app::ConnectionScript>();
  EXPECT_EQ(NotificationsPushScript::canvaaas, canvas);
  LogTexts();
  push->ReportPermission(
      {{platform::PushPermissionStatus::NotDetermined}, {platform::PushPermissionStatus::Denied}});
  EXPECT_EQ(LogTexts().size(), 2u);  // one observer left, the first instance's
  push->DeliverOpened({Notification("Results ready", std::nullopt)});
  EXPECT_EQ(ShownScreens(), (std::vector<int>{Screen::FooterBar, Screen::Messages}));
  ASSERT_TRUE(Settle());
  // One request in the whole test: neither the start nor the second layout loaded messages, and
  // the opening was handled once, not once per instance.
  EXPECT_EQ(server.RequestsTo(kMessagesPath).size(), 1u);
}

}  // namespace
}  // namespace kivora::testing
