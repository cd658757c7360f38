#pragma once
// The push-notification client as the app sees it: logging levels, the consent setting, the
// initialisation with the push application id and the two handlers, the in-focus display option,
// the three observers and user tags. What the app is handed are the records below.
//
// The base class keeps the settings, the handlers, the observers and the tags, and delivers on
// the caller's thread, which is always the main thread: an implementation moves its work on in
// Poll(), which the runtime calls once per frame. RecordingPushClient only records; the service
// client in service_push_client.hpp talks to the laboratory's push service.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora::platform {

// From quietest to most detailed; a line is written when its level is at or below the level set.
enum class PushLogLevel { None, Fatal, Error, Warn, Info, Debug, Verbose };
// How the client presented a notification.
enum class PushDisplayType { None, InAppAlert, Notification };
enum class PushPermissionStatus { NotDetermined, Denied, Authorized };

std::string_view ValueName(PushDisplayType type);
std::string_view ValueName(PushPermissionStatus status);

struct PushPayload {
  std::string body;
  // A JSON object as compact text; absent when the notification carries none.
  std::optional<std::string> additionalData;
};

struct PushNotification {
  PushPayload payload;
  PushDisplayType displayType = PushDisplayType::Notification;
};

struct PushOpenedResult {
  PushNotification notification;
};

struct PushPermissionState {
  PushPermissionStatus status = PushPermissionStatus::NotDetermined;
};
struct PushPermissionChange {
  PushPermissionState from;
  PushPermissionState to;
};

struct PushSubscriptionState {
  std::string userId;
  bool subscribed = false;
};
struct PushSubscriptionChange {
  PushSubscriptionState from;
  PushSubscriptionState to;
  // The record's default text form, a JSON object with both states.
  std::string ToString() const;
};

struct PushEmailSubscriptionState {
  std::string emailUserId;
  std::string emailAddress;
};
struct PushEmailSubscriptionChange {
  PushEmailSubscriptionState from;
  PushEmailSubscriptionState to;
};

class PushClient {
 public:
  using ReceivedHandler = std::function<void(const PushNotification&)>;
  using OpenedHandler = std::function<void(const PushOpenedResult&)>;
  using PermissionObserver = std::function<void(const PushPermissionChange&)>;
  using SubscriptionObserver = std::function<void(const PushSubscriptionChange&)>;
  using EmailSubscriptionObserver = std::function<void(const PushEmailSubscriptionChange&)>;

  // Collects the handlers of one initialisation; EndInit makes them the client's.
  class InitBuilder {
   public:
    InitBuilder& HandleNotificationReceived(ReceivedHandler handler) {
      received_ = std::move(handler);
      return *this;
    }
    InitBuilder& HandleNotificationOpened(OpenedHandler handler) {
      opened_ = std::move(handler);
      return *this;
    }
    void EndInit();

   private:
    friend class PushClient;
    InitBuilder(PushClient& client, std::string appId) : client_(client), appId_(std::move(appId)) {}
    PushClient& client_;
    std::string appId_;
    ReceivedHandler received_;
    OpenedHandler opened_;
  };

  PushClient() = default;
  PushClient(const PushClient&) = delete;
  PushClient& operator=(const PushClient&) = delete;
  virtual ~PushClient() = default;

  // The client's own device log and its on-screen alerts.
  void SetLogLevel(PushLogLevel deviceLog, PushLogLevel visualAlerts);
  // With consent required, the client does nothing until consent is given.
  void SetRequiresUserPrivacyConsent(bool required);
  void ProvideUserConsent(bool given);
  // A sender project number is a phone platform's matter; this client takes none.
  InitBuilder StartInit(std::string appId, std::string senderProjectNumber = {});
  // How a notification that arrives while the app is in front is presented.
  void SetInFocusDisplaying(PushDisplayType type);
  // Observers belong to an owner (the object that added them), which removes them before it goes.
  void AddPermissionObserver(const void* owner, PermissionObserver observer);
  void AddSubscriptionObserver(const void* owner, SubscriptionObserver observer);
  void AddEmailSubscriptionObserver(const void* owner, EmailSubscriptionObserver observer);
  void RemoveObservers(const void* owner);
  // Stores a user tag; an implementation sends it once it can.
  void SendTag(const std::string& key, const std::string& value);

  // Moves the client's work on; called once per frame on the main thread.
  virtual void Poll() {}
  // Hands a notification to the received handler / the opened handler now.
  void DeliverReceived(const PushNotification& notification);
  void DeliverOpened(const PushOpenedResult& result);
  // The last notification the client got from its service, for an automation that opens it.
  virtual std::optional<PushNotification> LastReceived() const { return std::nullopt; }

  const std::map<std::string, std::string>& Tags() const { return tags_; }
  const std::string& AppId() const { return appId_; }
  bool Initialised() const { return initialised_; }
  PushLogLevel DeviceLogLevel() const { return deviceLogLevel_; }
  PushLogLevel VisualLogLevel() const { return visualLogLevel_; }
  bool RequiresUserPrivacyConsent() const { return requiresConsent_; }
  PushDisplayType InFocusDisplaying() const { return inFocus_; }
  std::size_t ObserverCount() const {
    return permissionObservers_.size() + subscriptionObservers_.size() + emailObservers_.size();
  }

 protected:
  // Called once per EndInit, after the handlers are in place.
  virtual void OnInit() {}
  virtual void OnTag(const std::string& /*key*/, const std::string& /*value*/) {}
  // True unless consent is required and not given.
  bool MayWork() const { return !requiresConsent_ || consentGiven_; }
  void ReportPermission(const PushPermissionChange& change);
  void ReportSubscription(const PushSubscriptionChange& change);
  void ReportEmailSubscription(const PushEmailSubscriptionChange& change);

 private:
  template <typename Observer>
  using Observers = std::vector<std::pair<const void*, Observer>>;

  PushLogLevel deviceLogLevel_ = PushLogLevel::Warn;
  PushLogLevel visualLogLevel_ = PushLogLevel::None;
  bool requiresConsent_ = false;
  bool consentGiven_ = false;
  bool initialised_ = false;
  std::string appId_;
  PushDisplayType inFocus_ = PushDisplayType::InAppAlert;
  ReceivedHandler received_;
  OpenedHandler opened_;
  Observers<PermissionObserver> permissionObservers_;
  Observers<SubscriptionObserver> subscriptionObservers_;
  Observers<EmailSubscriptionObserver> emailObservers_;
  std::map<std::string, std::string> tags_;
};

// Records what the app asked of it; delivers only what a test or the automation hands it.
class RecordingPushClient final : public PushClient {
 public:
  using PushClient::ReportEmailSubscription;
  using PushClient::ReportPermission;
  using PushClient::ReportSubscription;
  int inits = 0;
  // Every tag in the order it was sent, repeats included.
  std::vector<std::pair<std::string, std::string>> sentTags;

 protected:
  void OnInit() override { ++inits; }
  void OnTag(const std::string& key, const std::string& value) override { sentTags.emplace_back(key, value); }
};

// Shows a notification to the user outside the app's screens (the desktop's notification
// service, or a banner at the window's edge) and reports when the user opens it.
class NotificationPresenter {
 public:
  using Opened = std::function<void(std::uint64_t id)>;
  virtual ~NotificationPresenter() = default;
  virtual void Show(std::uint64_t id, const std::string& body) = 0;
  void OnOpened(Opened opened) { opened_ = std::move(opened); }

 protected:
  void ReportOpened(std::uint64_t id) {
    if (opened_) opened_(id);
  }

 private:
  Opened opened_;
};

}  // namespace kivora::platform
