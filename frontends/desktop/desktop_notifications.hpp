#pragma once
// How the window shows a push notification: as an ordinary desktop notification through the
// freedesktop notification service (libnotify), also while the window is in front. Clicking it
// (its default action) brings the window to the front and opens the notification. Only where no
// notification service answers does a banner at the window's top edge stand in: the window draws
// it (notification_banner.hpp), and clicking it opens the notification.
//
// libnotify reports clicks through the GLib main context, which the window loop pumps without
// blocking (Pump); nothing here runs on another thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/push_client.hpp"

namespace kivora::platform {
class DebugLog;
}

namespace kivora::frontends {

class DesktopNotifications final : public platform::NotificationPresenter {
 public:
  enum class Service { Desktop, BannerOnly };
  // How long the stand-in banner stays when nobody clicks it.
  static constexpr std::chrono::seconds kBannerTime{12};

  // `raise` brings the window to the front. With Service::BannerOnly the desktop's service is
  // never asked (tests, and a desktop whose service misbehaves).
  DesktopNotifications(std::function<void()> raise, Service service = Service::Desktop);
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Where the notifier tells of a notification service that does not answer: the app's log once
  // the app has one (null: stderr). It must outlive the notifier's use of it.
  void SetLog(platform::DebugLog* log) { log_ = log; }

  void Show(std::uint64_t id, const std::string& body) override;
  // Runs what the GLib main context has ready (clicks, closed notifications) and ends a banner
  // whose time is over. True when something changed that the window shows.
  bool Pump();
  // True while the loop must come back soon without an event: a desktop notification can be
  // clicked, or a banner shows.
  bool NeedsPumping() const { return !showing_.empty() || banner_.has_value(); }
  bool UsesDesktopService() const { return desktop_; }

  // A word from the window itself (a pick or a link the desktop could not handle): shown as a
  // notification that opens nothing. False when no notification service answers; the caller then
  // shows it another way.
  bool ShowNoticeOnDesktop(const std::string& text);
  // The same word in the banner; a click on it only hides it.
  void ShowNoticeBanner(const std::string& text);

  struct Banner {
    std::uint64_t id = 0;
    std::string body;
    bool notice = false;  // the window's own word, not a notification to open
  };
  const std::optional<Banner>& CurrentBanner() const { return banner_; }
  // The banner was clicked: the window comes to the front and the notification opens (a notice
  // only goes).
  void OpenBanner();
  void CloseBanner() { banner_.reset(); }

  // A notification on the desktop, as its GLib callbacks see it.
  struct Shown;

 private:
  bool ShowOnDesktop(std::uint64_t id, const std::string& body);
  void ReportNoService(const char* why);

  std::function<void()> raise_;
  platform::DebugLog* log_ = nullptr;
  bool desktop_ = false;
  std::map<std::uint64_t, Shown*> showing_;
  std::vector<std::uint64_t> closed_;
  std::optional<Banner> banner_;
  std::chrono::steady_clock::time_point bannerUntil_;
};

}  // namespace kivora::frontends
