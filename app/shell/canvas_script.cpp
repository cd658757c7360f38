#include "app/shell/canvas_script.hpp"

#include <string>

#include "app/backend/connection_script.hpp"
#include "app/state/modules_script.hpp"
#include "app/state/pref_keys.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/prefs.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

using platform::Seconds;
using platform::Task;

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
    connectionScript->LoadProfile();
    log.Log("Open Menu Window");
    OpenDoubleCanvas(0, 4);
  } else {
    log.Log("No hay email guardado");
    log.Log("Open Login Window");
    OpenScreenLanguage();
  }
}

void CanvasScript::Start() { DeactivateBackButtons(); }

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
  ActivateCanvas(1);
  OpenCanvas(2);
  connectionScript->registerScreen_1->SetActive(true);
  connectionScript->registerScreen_2->SetActive(false);
  connectionScript->registerScreen_3->SetActive(false);
  connectionScript->registerScreen_4->SetActive(false);
}

void CanvasScript::DeactivateBackButtons() {
  for (platform::Widget* button : backButtons) button->SetActive(false);
}

}  // namespace kivora::app
