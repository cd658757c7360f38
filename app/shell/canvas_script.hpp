#pragma once
// The screens of the app and everything that switches between them: the routing at start, the
// switching operations other components call (at once or after a wait), the log-out and the
// back key.

#include <array>
#include <vector>

#include "app/shell/screens.hpp"
#include "platform/component.hpp"
#include "platform/task.hpp"

namespace kivora::platform {
class Widget;
}

namespace kivora::app {

class ConnectionScript;

class CanvasScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "CanvasScript";
  static constexpr int kScreenCount = Screen::kCount;

  void Bind(platform::Binder& binder) override;
  void Awake() override;
  void Start() override;
  // Polls the back key: one pass over the back-key rules in the frame in which it goes down.
  void Update() override;

  // Hides every screen in index order, then shows screen c.
  void ActivateCanvas(int c);
  // After 3 seconds: ActivateCanvas(c).
  void OpenCanvas(int c);
  // The wait of OpenDoubleCanvas.
  static constexpr double kDoubleCanvasSeconds = 0.16;
  // After kDoubleCanvasSeconds: hides every screen, shows c, then d.
  void OpenDoubleCanvas(int c, int d);
  // After 3 seconds: hides the splash panel and shows the language panel.
  void OpenScreenLanguage();
  void LogOut();
  void DeactivateBackButtons();
  // One pass over the back-key rules, as a press of the key makes it.
  void BackKey();

  // The backend client beside this component on its object, resolved when the layout loads.
  ConnectionScript* connectionScript = nullptr;
  platform::Widget* screenAuto = nullptr;
  platform::Widget* screenLanguage = nullptr;
  std::array<platform::Widget*, kScreenCount> Canvas{};
  std::vector<platform::Widget*> backButtons;

 private:
  platform::Task OpenCanvasAction(int c);
  platform::Task OpenDoubleCanvasAction(int c, int d);
  platform::Task OpenScreenLanguageAction();
  void HideAllScreens();
  bool IsScreenIndex(int c) const;
};

}  // namespace kivora::app
