#include "app/shell/canvas_script.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/backend/connection_script.hpp"
#include "app/backend/profile.hpp"
#include "app/backend/registration.hpp"
#include "app/shell/screens.hpp"
#include "app/state/modules_script.hpp"
#include "app/state/pref_keys.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/input.hpp"
#include "platform/prefs.hpp"
#include "platform/runtime.hpp"
#include "platform/services.hpp"
#include "platform/session.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

using platform::Seconds;
using platform::Task;

namespace {

// What a back-key rule does once its condition holds.
enum class BackStep {
  Quit,      // log the rule's line and ask the app to quit
  ToPanel,   // hide the tested child, show child `to` of the same screen
  ToScreen,  // hide the screen, show screen `to` (and its child `toChild` when one is given)
};

constexpr int kNone = -1;

// One rule: it applies while child `child` of screen `screen` is shown and each of `hidden`
// (kNone where unused) is hidden.
struct BackRule {
  int screen;
  int child;
  std::array<int, 3> hidden;
  BackStep step;
  int to;
  int toChild;
  const char* logLine;
};

constexpr std::array<int, 3> kNoHidden{kNone, kNone, kNone};

// In evaluation order. Rules of one screen form a group that is entered or skipped as a whole,
// by whether that screen is shown when the pass reaches the group's first rule. Every rule that
// shows a screen shows one of a lower index, whose group the pass has left behind, and every
// rule that steps back to a panel comes after the rule testing that panel: one press never acts
// on what it has itself just shown.
constexpr std::array<BackRule, 21> kBackRules{{
    {Screen::Start, StartPanel::Language, kNoHidden, BackStep::Quit, kNone, kNone, "Cerrando app"},
    {Screen::Start, StartPanel::Welcome, kNoHidden, BackStep::ToPanel, StartPanel::Language, kNone, nullptr},
    {Screen::Registration, RegistrationPanel::Name, kNoHidden, BackStep::ToScreen, Screen::Start,
     StartPanel::Welcome, nullptr},
    {Screen::Registration, RegistrationPanel::Contact, kNoHidden, BackStep::ToPanel, RegistrationPanel::Name,
     kNone, nullptr},
    {Screen::Registration, RegistrationPanel::Privacy, kNoHidden, BackStep::ToPanel,
     RegistrationPanel::Contact, kNone, nullptr},
    {Screen::Login, LoginPanel::Address, kNoHidden, BackStep::ToScreen, Screen::Start, StartPanel::Welcome,
     nullptr},
    {Screen::Login, LoginPanel::Code, kNoHidden, BackStep::ToPanel, LoginPanel::Address, kNone, nullptr},
    {Screen::Login, LoginPanel::WrongCode, kNoHidden, BackStep::ToPanel, LoginPanel::Code, kNone, nullptr},
    {Screen::MainMenu, PagePanel::Page, kNoHidden, BackStep::Quit, kNone, kNone, "Cerrando desde menu app"},
    {Screen::TestResults, PagePanel::Page, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::MobileLab, PagePanel::Page, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::Pharmacies, PagePanel::Page, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::PreVisit, PagePanel::Page, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::GeneralInformation, PagePanel::Page, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone,
     nullptr},
    {Screen::Messages,
     MessagesPanel::Inbox,
     {MessagesPanel::Favourites, MessagesPanel::MessageView, MessagesPanel::FavouriteView},
     BackStep::ToScreen,
     Screen::MainMenu,
     kNone,
     nullptr},
    {Screen::Messages, MessagesPanel::Favourites, kNoHidden, BackStep::ToPanel, MessagesPanel::Inbox, kNone,
     nullptr},
    {Screen::Messages, MessagesPanel::MessageView, kNoHidden, BackStep::ToPanel, MessagesPanel::Inbox, kNone,
     nullptr},
    {Screen::Messages, MessagesPanel::FavouriteView, kNoHidden, BackStep::ToPanel, MessagesPanel::Favourites,
     kNone, nullptr},
    {Screen::Emergency, PagePanel::Page, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::Profile,
     ProfilePanel::View,
     {ProfilePanel::EditForm, kNone, kNone},
     BackStep::ToScreen,
     Screen::MainMenu,
     kNone,
     nullptr},
    {Screen::Profile, ProfilePanel::EditForm, kNoHidden, BackStep::ToPanel, ProfilePanel::View, kNone,
     nullptr},
}};

// The panels each screen must have, as a load error names them. The footer bar has none: its
// children are buttons the layout wires.
struct ScreenPanel {
  int screen;
  int panel;
  const char* name;
};

constexpr std::array<ScreenPanel, 23> kScreenPanels{{
    {Screen::Start, StartPanel::Splash, "splash panel"},
    {Screen::Start, StartPanel::Language, "language panel"},
    {Screen::Start, StartPanel::Welcome, "welcome panel"},
    {Screen::Registration, RegistrationPanel::Name, "name panel"},
    {Screen::Registration, RegistrationPanel::Contact, "contact panel"},
    {Screen::Registration, RegistrationPanel::Privacy, "privacy panel"},
    {Screen::Registration, RegistrationPanel::Confirmation, "confirmation panel"},
    {Screen::Login, LoginPanel::Address, "address panel"},
    {Screen::Login, LoginPanel::Code, "code panel"},
    {Screen::Login, LoginPanel::WrongCode, "wrong-code panel"},
    {Screen::MainMenu, PagePanel::Page, "menu panel"},
    {Screen::TestResults, PagePanel::Page, "page panel"},
    {Screen::MobileLab, PagePanel::Page, "page panel"},
    {Screen::Pharmacies, PagePanel::Page, "page panel"},
    {Screen::PreVisit, PagePanel::Page, "page panel"},
    {Screen::GeneralInformation, PagePanel::Page, "page panel"},
    {Screen::Messages, MessagesPanel::Inbox, "inbox panel"},
    {Screen::Messages, MessagesPanel::Favourites, "favourites panel"},
    {Screen::Messages, MessagesPanel::MessageView, "message view panel"},
    {Screen::Messages, MessagesPanel::FavouriteView, "favourite view panel"},
    {Screen::Emergency, PagePanel::Page, "page panel"},
    {Screen::Profile, ProfilePanel::View, "profile view panel"},
    {Screen::Profile, ProfilePanel::EditForm, "profile edit panel"},
}};

constexpr bool PanelDeclared(int screen, int panel) {
  for (const ScreenPanel& declared : kScreenPanels) {
    if (declared.screen == screen && declared.panel == panel) return true;
  }
  return false;
}

// What lets the pass below reach panels without a check of its own.
constexpr bool EveryRulePanelDeclared() {
  for (const BackRule& rule : kBackRules) {
    if (!PanelDeclared(rule.screen, rule.child)) return false;
    for (int child : rule.hidden) {
      if (child != kNone && !PanelDeclared(rule.screen, child)) return false;
    }
    if (rule.step == BackStep::ToPanel && !PanelDeclared(rule.screen, rule.to)) return false;
    if (rule.step == BackStep::ToScreen && rule.toChild != kNone && !PanelDeclared(rule.to, rule.toChild))
      return false;
  }
  return true;
}
static_assert(EveryRulePanelDeclared(), "a back-key rule reaches a panel the screens do not declare");

// Bind declares every panel of kScreenPanels for the load check, so the child is there.
platform::Widget& Panel(const platform::Widget& screen, int panel) {
  return *screen.Child(static_cast<std::size_t>(panel));
}

}  // namespace

void CanvasScript::Bind(platform::Binder& binder) {
  binder.Sibling("connectionScript", connectionScript);
  binder.Field("screenAuto", screenAuto);
  binder.Field("screenLanguage", screenLanguage);
  binder.Field("Canvas", Canvas);
  binder.Field("backButtons", backButtons);
  for (int screen = 0; screen < kScreenCount; ++screen) {
    std::vector<platform::ChildSlot> panels;
    for (const ScreenPanel& declared : kScreenPanels) {
      if (declared.screen == screen)
        panels.push_back(platform::ChildSlot(declared.name, {static_cast<std::uint8_t>(declared.panel)}));
    }
    if (!panels.empty()) binder.Slots("Canvas", static_cast<std::size_t>(screen), std::move(panels));
  }
  binder.Handler("ActivateCanvas", &CanvasScript::ActivateCanvas);
  binder.Handler("OpenCanvas", &CanvasScript::OpenCanvas);
  binder.Handler("OpenDoubleCanvas", &CanvasScript::OpenDoubleCanvas);
  binder.Handler("OpenScreenLanguage", &CanvasScript::OpenScreenLanguage);
  binder.Handler("LogOut", &CanvasScript::LogOut);
  binder.Handler("DeactivateBackButtons", &CanvasScript::DeactivateBackButtons);
}

void CanvasScript::Awake() {
  auto& prefs = *Platform().prefs;
  auto& log = *Platform().log;
  if (prefs.HasKey(kPrefEmail) && !prefs.GetString(kPrefEmail).empty()) {
    std::string saved = prefs.GetString(kPrefEmail);
    log.Log("Existe un mail guardado: " + saved);
    ModulesScript::email = saved;
    connectionScript->Flow<Profile>().LoadProfile();
    log.Log("Open Menu Window");
    OpenDoubleCanvas(Screen::FooterBar, Screen::MainMenu);
  } else {
    log.Log("No hay email guardado");
    log.Log("Open Login Window");
    OpenScreenLanguage();
  }
}

void CanvasScript::Start() { DeactivateBackButtons(); }

void CanvasScript::Update() {
  if (Host().GetInput().GetKeyDown(platform::Key::Escape)) BackKey();
}

void CanvasScript::BackKey() {
  int group = kNone;
  bool entered = false;
  for (const BackRule& rule : kBackRules) {
    const platform::Widget& screen = *Canvas[static_cast<std::size_t>(rule.screen)];
    if (rule.screen != group) {
      group = rule.screen;
      entered = screen.Active();
    }
    if (!entered || !Panel(screen, rule.child).Active()) continue;
    bool othersHidden = true;
    for (int child : rule.hidden)
      othersHidden = othersHidden && (child == kNone || !Panel(screen, child).Active());
    if (!othersHidden) continue;
    switch (rule.step) {
      case BackStep::Quit:
        // The pass goes on: the quit takes effect after the frame, and later rules still apply.
        Platform().log->Log(rule.logLine);
        Host().RequestQuit();
        break;
      case BackStep::ToPanel:
        Panel(screen, rule.child).SetActive(false);
        Panel(screen, rule.to).SetActive(true);
        break;
      case BackStep::ToScreen: {
        const platform::Widget& target = *Canvas[static_cast<std::size_t>(rule.to)];
        Canvas[static_cast<std::size_t>(rule.screen)]->SetActive(false);
        Canvas[static_cast<std::size_t>(rule.to)]->SetActive(true);
        if (rule.toChild != kNone) Panel(target, rule.toChild).SetActive(true);
        break;
      }
    }
  }
}

bool CanvasScript::IsScreenIndex(int c) const {
  if (c >= 0 && c < kScreenCount) return true;
  // Layout bindings only pass indices of the screen table; anything else is ignored, not fatal.
  Platform().log->LogError("Screen index out of range: " + std::to_string(c));
  return false;
}

void CanvasScript::HideAllScreens() {
  for (platform::Widget* screen : Canvas) screen->SetActive(false);
}

void CanvasScript::ActivateCanvas(int c) {
  if (!IsScreenIndex(c)) return;
  HideAllScreens();
  Canvas[static_cast<std::size_t>(c)]->SetActive(true);
}

void CanvasScript::OpenCanvas(int c) { StartTask(OpenCanvasAction(c)); }

void CanvasScript::OpenDoubleCanvas(int c, int d) { StartTask(OpenDoubleCanvasAction(c, d)); }

void CanvasScript::OpenScreenLanguage() { StartTask(OpenScreenLanguageAction()); }

Task CanvasScript::OpenCanvasAction(int c) {
  co_await Seconds(3);
  ActivateCanvas(c);
}

Task CanvasScript::OpenDoubleCanvasAction(int c, int d) {
  co_await Seconds(kDoubleCanvasSeconds);
  if (!IsScreenIndex(c) || !IsScreenIndex(d)) co_return;
  HideAllScreens();
  Canvas[static_cast<std::size_t>(c)]->SetActive(true);
  Canvas[static_cast<std::size_t>(d)]->SetActive(true);
}

Task CanvasScript::OpenScreenLanguageAction() {
  co_await Seconds(3);
  screenAuto->SetActive(false);
  screenLanguage->SetActive(true);
}

void CanvasScript::LogOut() {
  Platform().prefs->DeleteAll();
  Platform().session->Forget();
  ActivateCanvas(Screen::Start);
  OpenCanvas(Screen::Registration);
  Registration& registration = connectionScript->Flow<Registration>();
  registration.registerScreen_1->SetActive(true);
  registration.registerScreen_2->SetActive(false);
  registration.registerScreen_3->SetActive(false);
  registration.registerScreen_4->SetActive(false);
}

void CanvasScript::DeactivateBackButtons() {
  for (platform::Widget* button : backButtons) button->SetActive(false);
}

}  // namespace kivora::app
