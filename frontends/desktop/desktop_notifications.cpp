#include "frontends/desktop/desktop_notifications.hpp"

#include <libnotify/notify.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/debug_log.hpp"

namespace kivora::frontends {

namespace {

constexpr const char* kAppName = "Kivora";
constexpr const char* kSummary = "Orvanta";
// A click can bring at most this many GLib events per pump; the rest wait for the next one.
constexpr int kMaxDispatchPerPump = 64;

}  // namespace

struct DesktopNotifications::Shown {
  NotifyNotification* notification = nullptr;
  std::function<void()> clicked;
  std::function<void()> closed;
};

namespace {

void OnAction(NotifyNotification* /*notification*/, char* /*action*/, gpointer data) {
  static_cast<DesktopNotifications::Shown*>(data)->clicked();
}

void OnClosed(NotifyNotification* /*notification*/, gpointer data) {
  static_cast<DesktopNotifications::Shown*>(data)->closed();
}

}  // namespace

DesktopNotifications::DesktopNotifications(std::function<void()> raise, Service service)
    : raise_(std::move(raise)) {
  desktop_ = service == Service::Desktop && notify_init(kAppName);
}

DesktopNotifications::~DesktopNotifications() {
  for (auto& [id, shown] : showing_) {
    g_signal_handlers_disconnect_by_data(shown->notification, shown);
    g_object_unref(shown->notification);
    delete shown;
  }
  showing_.clear();
  if (desktop_) notify_uninit();
}

bool DesktopNotifications::ShowOnDesktop(std::uint64_t id, const std::string& body) {
  // Notification services may read the body as markup: the laboratory's text is shown as it is.
  gchar* escaped = g_markup_escape_text(body.c_str(), -1);
  NotifyNotification* notification = notify_notification_new(kSummary, escaped, nullptr);
  g_free(escaped);
  auto* shown = new Shown{notification,
                          [this, id] {
                            if (raise_) raise_();
                            ReportOpened(id);
                          },
                          // Freed after the dispatch that runs this handler.
                          [this, id] { closed_.push_back(id); }};
  notify_notification_set_app_name(notification, kAppName);
  notify_notification_add_action(notification, "default", "Open", &OnAction, shown, nullptr);
  g_signal_connect(notification, "closed", G_CALLBACK(&OnClosed), shown);
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    ReportNoService(error ? error->message : "no answer");
    if (error) g_error_free(error);
    g_signal_handlers_disconnect_by_data(notification, shown);
    g_object_unref(notification);
    delete shown;
    return false;
  }
  showing_[id] = shown;
  return true;
}

void DesktopNotifications::ReportNoService(const char* why) {
  std::string line =
      std::string("kivora: no desktop notification service (") + why + "); notifications show in the window";
  if (log_) {
    log_->Log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void DesktopNotifications::Show(std::uint64_t id, const std::string& body) {
  if (desktop_ && ShowOnDesktop(id, body)) return;
  // Once the service has failed to answer, the banner serves for the rest of the run: asking
  // again would block the window on D-Bus for every notification.
  desktop_ = false;
  banner_ = Banner{id, body, false};
  bannerUntil_ = std::chrono::steady_clock::now() + kBannerTime;
}

bool DesktopNotifications::ShowNoticeOnDesktop(const std::string& text) {
  if (!desktop_) return false;
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  NotifyNotification* notification = notify_notification_new(kSummary, escaped, nullptr);
  g_free(escaped);
  notify_notification_set_app_name(notification, kAppName);
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error);
  if (!shown) {
    ReportNoService(error ? error->message : "no answer");
    if (error) g_error_free(error);
    desktop_ = false;  // as for notifications: not asked again
  }
  // Nothing listens to it: the service keeps showing it without our reference.
  g_object_unref(notification);
  return shown;
}

void DesktopNotifications::ShowNoticeBanner(const std::string& text) {
  banner_ = Banner{0, text, true};
  bannerUntil_ = std::chrono::steady_clock::now() + kBannerTime;
}

bool DesktopNotifications::Pump() {
  bool changed = false;
  if (!showing_.empty()) {
    for (int i = 0; i < kMaxDispatchPerPump && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    for (std::uint64_t id : std::exchange(closed_, {})) {
      auto found = showing_.find(id);
      if (found == showing_.end()) continue;
      g_signal_handlers_disconnect_by_data(found->second->notification, found->second);
      g_object_unref(found->second->notification);
      delete found->second;
      showing_.erase(found);
    }
  }
  if (banner_ && std::chrono::steady_clock::now() >= bannerUntil_) {
    banner_.reset();
    changed = true;
  }
  return changed;
}

void DesktopNotifications::OpenBanner() {
  if (!banner_) return;
  const bool notice = banner_->notice;
  std::uint64_t id = banner_->id;
  banner_.reset();
  if (notice) return;
  if (raise_) raise_();
  ReportOpened(id);
}

}  // namespace kivora::frontends
