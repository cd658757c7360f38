#include "app/shell/canvas_script.hpp"

#include <array>
#include <string>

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
    {Screen::Start, 1, kNoHidden, BackStep::Quit, kNone, kNone, "Cerrando app"},
    {Screen::Start, 2, kNoHidden, BackStep::ToPanel, 1, kNone, nullptr},
    {Screen::Registration, 0, kNoHidden, BackStep::ToScreen, Screen::Start, 2, nullptr},
    {Screen::Registration, 1, kNoHidden, BackStep::ToPanel, 0, kNone, nullptr},
    {Screen::Registration, 2, kNoHidden, BackStep::ToPanel, 1, kNone, nullptr},
    {Screen::Login, 0, kNoHidden, BackStep::ToScreen, Screen::Start, 2, nullptr},
    {Screen::Login, 1, kNoHidden, BackStep::ToPanel, 0, kNone, nullptr},
    {Screen::Login, 2, kNoHidden, BackStep::ToPanel, 1, kNone, nullptr},
    {Screen::MainMenu, 0, kNoHidden, BackStep::Quit, kNone, kNone, "Cerrando desde menu app"},
    {Screen::TestResults, 0, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::MobileLab, 0, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::Pharmacies, 0, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::PreVisit, 0, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::GeneralInformation, 0, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::Messages, 0, {1, 2, 3}, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::Messages, 1, kNoHidden, BackStep::ToPanel, 0, kNone, nullptr},
    {Screen::Messages, 2, kNoHidden, BackStep::ToPanel, 0, kNone, nullptr},
    {Screen::Messages, 3, kNoHidden, BackStep::ToPanel, 1, kNone, nullptr},
    {Screen::Emergency, 0, kNoHidden, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::Profile, 0, {1, kNone, kNone}, BackStep::ToScreen, Screen::MainMenu, kNone, nullptr},
    {Screen::Profile, 1, kNoHidden, BackStep::ToPanel, 0, kNone, nullptr},
}};

// A panel the layout does not have counts as hidden and is left alone.
bool ChildShown(const platform::Widget& screen, int child) {
  const platform::Widget* panel = screen.Child(static_cast<std::size_t>(child));
  return panel && panel->Active();
}

void SetChild(const platform::Widget& screen, int child, bool active) {
  if (platform::Widget* panel = screen.Child(static_cast<std::size_t>(child))) panel->SetActive(active);
}

}  // namespace

void CanvasScript::Bind(platform::Binder& binder) {
  binder.Sibling("connectionScript", connectionScript);
  binder.Field("screenAuto", screenAuto);
  binder.Field("screenLanguage", screenLanguage);
  binder.Field("Canvas", Canvas);
  binder.Field("backButtons", backButtons);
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
    connectionScript->profile.LoadProfile();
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
    if (!entered || !ChildShown(screen, rule.child)) continue;
    bool othersHidden = true;
    for (int child : rule.hidden)
      othersHidden = othersHidden && (child == kNone || !ChildShown(screen, child));
    if (!othersHidden) continue;
    switch (rule.step) {
      case BackStep::Quit:
        // The pass goes on: the quit takes effect after the frame, and later rules still apply.
        Platform().log->Log(rule.logLine);
        Host().RequestQuit();
        break;
      case BackStep::ToPanel:
        SetChild(screen, rule.child, false);
        SetChild(screen, rule.to, true);
        break;
      case BackStep::ToScreen: {
        const platform::Widget& target = *Canvas[static_cast<std::size_t>(rule.to)];
        Canvas[static_cast<std::size_t>(rule.screen)]->SetActive(false);
        Canvas[static_cast<std::size_t>(rule.to)]->SetActive(true);
        if (rule.toChild != kNone) SetChild(target, rule.toChild, true);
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
  co_await Seconds(0.16);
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
  connectionScript->registration.registerScreen_1->SetActive(true);
  connectionScript->registration.registerScreen_2->SetActive(false);
  connectionScript->registration.registerScreen_3->SetActive(false);
  connectionScript->registration.registerScreen_4->SetActive(false);
}

void CanvasScript::DeactivateBackButtons() {
  for (platform::Widget* button : backButtons) button->SetActive(false);
}

}  // namespace kivora::app
