#pragma once
// The stand-in for a desktop notification where no notification service runs: a strip at the
// window's top edge with the laboratory's name and the notification's text. The app's screens
// are placed below the strip while it shows (WidgetRenderer::SetTopInset), so it covers no
// control. A click on it opens the notification; its close mark only hides it.

namespace kivora::frontends {

class DesktopNotifications;
class FontSet;

class NotificationBanner {
 public:
  // Height of the strip in layout units.
  static constexpr float kHeight = 52;

  NotificationBanner(DesktopNotifications& notifications, FontSet& fonts)
      : notifications_(notifications), fonts_(fonts) {}
  // Layout units the app's screens give up at the top: the strip's height while a banner shows.
  float Inset() const;
  // Draws the banner and takes its clicks; call inside the ImGui frame after the tree is built.
  void Build();

 private:
  DesktopNotifications& notifications_;
  FontSet& fonts_;
};

}  // namespace kivora::frontends
