/*
 * Connects the push client to the app's screens and debug log. Awake publishes the first instance,
 * copies the wired references into class-level fields and then registers handlers and observers,
 * so a callback finds those fields already set. Opened notifications go through the published
 * instance to ActionOpen, which works on the class-level references alone. The observers are bound
 * to one instance and stay registered until its destructor removes them.
 */
#include "app/push/notifications_push_script.hpp"

#include "app/backend/connection_script.hpp"
#include "app/backend/inbox.hpp"
#include "app/config/deployment_settings.hpp"
#include "app/shell/canvas_script.hpp"
#include "app/shell/screens.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/push_client.hpp"
#include "platform/runtime.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

using platform::PushClient;

// client_ is still null when Awake never ran, and then there are no observers to remove.
NotificationsPushScript::~NotificationsPushScript() {
  // The client must not call the observers of an instance that is gone.
  if (client_) client_->RemoveObservers(this);
  // Only the published instance clears the shared fields. A duplicate that is destroyed leaves
  // them alone, so the references it stored in Awake stay in use by the surviving instance.
  if (notificationsPushScript == this) {
    notificationsPushScript = nullptr;
    canvaaas = nullptr;
    foooter = nullptr;
    connnection = nullptr;
  }
}

void NotificationsPushScript::Bind(platform::Binder& binder) {
  binder.Field("canvasScript", canvasScript);
  binder.Field("canvasFooter", canvasFooter);
  binder.Field("connectionScript", connectionScript);
  binder.Handler("ActionOpen", &NotificationsPushScript::ActionOpen);
}

void NotificationsPushScript::Awake() {
  if (!notificationsPushScript) {
    notificationsPushScript = this;
    Host().KeepAcrossLayouts(Object());
  } else if (notificationsPushScript != this) {
    // The steps below still run for this instance, as its creation goes on after the destroy.
    Host().Destroy(&Object());
  }

  // Overwrites what an earlier instance stored. If A is published and kept, and a later layout
  // creates B, B is destroyed but ActionOpen called on A now reaches B's canvas, footer and
  // connection.
  canvaaas = canvasScript;
  foooter = canvasFooter;
  connnection = connectionScript;

  client_ = Platform().push;
  PushClient& client = *client_;
  client.SetLogLevel(platform::PushLogLevel::Verbose, platform::PushLogLevel::None);
  client.SetRequiresUserPrivacyConsent(requiresUserPrivacyConsent);
  client.StartInit(settings_.pushAppId)
      .HandleNotificationReceived(&NotificationsPushScript::HandleNotificationReceived)
      .HandleNotificationOpened(&NotificationsPushScript::HandleNotificationOpened)
      .EndInit();
  client.SetInFocusDisplaying(platform::PushDisplayType::Notification);
  // The observers capture this, so they are registered with this as the key that RemoveObservers
  // takes in the destructor.
  client.AddPermissionObserver(this, [this](const auto& change) { permissionObserver(change); });
  client.AddSubscriptionObserver(this, [this](const auto& change) { subscriptionObserver(change); });
  client.AddEmailSubscriptionObserver(this,
                                      [this](const auto& change) { emailSubscriptionObserver(change); });
}

void NotificationsPushScript::Log(const std::string& text) {
  // With no published instance there is no way to reach the log, and the text is dropped.
  if (notificationsPushScript) notificationsPushScript->Platform().log->Log(text);
}

void NotificationsPushScript::HandleNotificationReceived(const platform::PushNotification& notification) {
  const platform::PushPayload& payload = notification.payload;
  Log("HandleNotificationReceived: " + payload.body);
  Log("displayType: " + std::string(platform::ValueName(notification.displayType)));
  if (payload.additionalData) {
    Log("[HandleNotificationReceived] message " + payload.body +
        ", additionalData: " + *payload.additionalData);
  } else {
    Log("[HandleNotificationReceived] Additional Data == null");
  }
}

void NotificationsPushScript::HandleNotificationOpened(const platform::PushOpenedResult& result) {
  const platform::PushPayload& payload = result.notification.payload;
  Log("HandleNotificationOpened: " + payload.body);
  // The destructor resets the published instance together with the three references, so this check
  // also keeps ActionOpen from dereferencing null ones.
  if (notificationsPushScript) notificationsPushScript->ActionOpen();
  if (payload.additionalData) {
    Log("[HandleNotificationOpened] message " + payload.body +
        ", additionalData: " + *payload.additionalData);
  } else {
    Log("[HandleNotificationOpened] Additional Data == null");
  }
}

void NotificationsPushScript::ActionOpen() {
  canvaaas->ActivateCanvas(Screen::Messages);
  // Has to follow ActivateCanvas, which hides every entry of Canvas before showing the one asked
  // for; in the reverse order a footer bar listed there would be hidden again.
  foooter->SetActive(true);
  connnection->Flow<Inbox>().LoadMessages();
}

void NotificationsPushScript::subscriptionObserver(const platform::PushSubscriptionChange& stateChanges) {
  // Observers run on a live instance, so they use its own Platform() and do not depend on the
  // published one as Log does.
  auto& log = *Platform().log;
  log.Log("SUBSCRIPTION stateChanges: " + stateChanges.ToString());
  log.Log("SUBSCRIPTION stateChanges.to.userId: " + stateChanges.to.userId);
  log.Log(std::string("SUBSCRIPTION stateChanges.to.subscribed: ") +
          (stateChanges.to.subscribed ? "True" : "False"));
}

void NotificationsPushScript::permissionObserver(const platform::PushPermissionChange& stateChanges) {
  auto& log = *Platform().log;
  log.Log("PERMISSION stateChanges.from.status: " +
          std::string(platform::ValueName(stateChanges.from.status)));
  log.Log("PERMISSION stateChanges.to.status: " + std::string(platform::ValueName(stateChanges.to.status)));
}

void NotificationsPushScript::emailSubscriptionObserver(
    const platform::PushEmailSubscriptionChange& stateChanges) {
  auto& log = *Platform().log;
  // What is logged as the status is the email user id and the address, joined by a comma.
  log.Log("EMAIL stateChanges.from.status: " + stateChanges.from.emailUserId + ", " +
          stateChanges.from.emailAddress);
  log.Log("EMAIL stateChanges.to.status: " + stateChanges.to.emailUserId + ", " +
          stateChanges.to.emailAddress);
}

}  // namespace kivora::app
