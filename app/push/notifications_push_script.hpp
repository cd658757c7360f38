#pragma once
// Push notification handling: registers the app with the push client when the component is
// created, and reacts to what the client reports. An arriving notification is only logged; an
// opened one takes the app to the messages screen with the footer bar and loads the inbox again;
// permission and subscription changes are only logged.
//
// The client calls the two notification handlers without an instance, so the first instance
// publishes itself in a class-level field and every instance copies its references into
// class-level fields when it is created.

#include <string>

#include "platform/component.hpp"

namespace kivora::platform {
class PushClient;
class Widget;
struct PushNotification;
struct PushOpenedResult;
struct PushPermissionChange;
struct PushSubscriptionChange;
struct PushEmailSubscriptionChange;
}  // namespace kivora::platform

namespace kivora::app {

class CanvasScript;
class ConnectionScript;
struct DeploymentSettings;

class NotificationsPushScript final : public platform::Component {
 public:
  static constexpr const char* kTypeName = "NotificationsPushScript";
  explicit NotificationsPushScript(const DeploymentSettings& settings) : settings_(settings) {}
  ~NotificationsPushScript() override;
  void Bind(platform::Binder& binder) override;
  void Awake() override;

  static void HandleNotificationReceived(const platform::PushNotification& notification);
  static void HandleNotificationOpened(const platform::PushOpenedResult& result);
  // Uses only the class-level references, so it acts on the screens of the last instance created.
  void ActionOpen();

  CanvasScript* canvasScript = nullptr;
  platform::Widget* canvasFooter = nullptr;
  ConnectionScript* connectionScript = nullptr;

  static inline NotificationsPushScript* notificationsPushScript = nullptr;
  static inline CanvasScript* canvaaas = nullptr;
  static inline platform::Widget* foooter = nullptr;
  static inline ConnectionScript* connnection = nullptr;
  static inline bool requiresUserPrivacyConsent = false;

 private:
  void subscriptionObserver(const platform::PushSubscriptionChange& stateChanges);
  void permissionObserver(const platform::PushPermissionChange& stateChanges);
  void emailSubscriptionObserver(const platform::PushEmailSubscriptionChange& stateChanges);
  // The debug log, reached through the published instance by the class-level handlers.
  static void Log(const std::string& text);

  const DeploymentSettings& settings_;
  // The client this instance added its observers to.
  platform::PushClient* client_ = nullptr;
};

}  // namespace kivora::app
