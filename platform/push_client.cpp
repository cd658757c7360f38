/*
 * Holds the state shared by all push clients and passes events to the app's callbacks. StartInit
 * gives a builder whose EndInit installs the handlers and then calls the OnInit hook; SendTag
 * likewise stores first and then calls OnTag. Deliver calls reach the single handler of their
 * kind, while Report calls go to every observer of that kind in the order they were added.
 * Everything runs synchronously on the caller's thread, without locks.
 */
#include "platform/push_client.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kivora::platform {

std::string_view ValueName(PushDisplayType type) {
  switch (type) {
    case PushDisplayType::None:
      return "None";
    case PushDisplayType::InAppAlert:
      return "InAppAlert";
    case PushDisplayType::Notification:
      return "Notification";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "None";
}

std::string_view ValueName(PushPermissionStatus status) {
  switch (status) {
    case PushPermissionStatus::NotDetermined:
      return "NotDetermined";
    case PushPermissionStatus::Denied:
      return "Denied";
    case PushPermissionStatus::Authorized:
      return "Authorized";
  }
  return "NotDetermined";
}

std::string PushSubscriptionChange::ToString() const {
  // The ordered JSON type keeps userId before subscribed; the plain one would sort the keys by
  // name.
  auto state = [](const PushSubscriptionState& s) {
    return nlohmann::ordered_json{{"userId", s.userId}, {"subscribed", s.subscribed}};
  };
  return nlohmann::ordered_json{{"from", state(from)}, {"to", state(to)}}.dump();
}

// Moves the builder's contents out, so call it once per builder. The flag is set before OnInit, so
// an override already sees Initialised() as true.
void PushClient::InitBuilder::EndInit() {
  client_.appId_ = std::move(appId_);
  client_.received_ = std::move(received_);
  client_.opened_ = std::move(opened_);
  client_.initialised_ = true;
  client_.OnInit();
}

void PushClient::SetLogLevel(PushLogLevel deviceLog, PushLogLevel visualAlerts) {
  deviceLogLevel_ = deviceLog;
  visualLogLevel_ = visualAlerts;
}

void PushClient::SetRequiresUserPrivacyConsent(bool required) { requiresConsent_ = required; }

void PushClient::ProvideUserConsent(bool given) { consentGiven_ = given; }

// Nothing in the client changes until EndInit. The builder holds a reference to the client and
// must not outlive it.
PushClient::InitBuilder PushClient::StartInit(std::string appId, std::string /*senderProjectNumber*/) {
  return InitBuilder(*this, std::move(appId));
}

void PushClient::SetInFocusDisplaying(PushDisplayType type) { inFocus_ = type; }

void PushClient::AddPermissionObserver(const void* owner, PermissionObserver observer) {
  permissionObservers_.emplace_back(owner, std::move(observer));
}

void PushClient::AddSubscriptionObserver(const void* owner, SubscriptionObserver observer) {
  subscriptionObservers_.emplace_back(owner, std::move(observer));
}

void PushClient::AddEmailSubscriptionObserver(const void* owner, EmailSubscriptionObserver observer) {
  emailObservers_.emplace_back(owner, std::move(observer));
}

// Owners are compared by address and never dereferenced; an unknown owner removes nothing.
void PushClient::RemoveObservers(const void* owner) {
  auto owned = [owner](const auto& entry) { return entry.first == owner; };
  std::erase_if(permissionObservers_, owned);
  std::erase_if(subscriptionObservers_, owned);
  std::erase_if(emailObservers_, owned);
}

// The map keeps the latest value, but the hook runs for repeats too: "en" then "de" under one key
// leaves "de" after two OnTag calls. Consent isn't checked here.
void PushClient::SendTag(const std::string& key, const std::string& value) {
  tags_[key] = value;
  OnTag(key, value);
}

void PushClient::DeliverReceived(const PushNotification& notification) {
  // Without a handler, as before EndInit, the notification is dropped, not queued.
  if (received_) received_(notification);
}

void PushClient::DeliverOpened(const PushOpenedResult& result) {
  if (opened_) opened_(result);
}

namespace {

// Observers run from a copy: one may add or remove observers while it runs.
template <typename Observers, typename Change>
void Notify(const Observers& observers, const Change& change) {
  // An observer removed during the round is still called with this change, so what it captures
  // must live until the round ends; one added waits for the next change.
  auto copy = observers;
  for (const auto& [owner, observer] : copy) observer(change);
}

}  // namespace

void PushClient::ReportPermission(const PushPermissionChange& change) {
  Notify(permissionObservers_, change);
}

void PushClient::ReportSubscription(const PushSubscriptionChange& change) {
  Notify(subscriptionObservers_, change);
}

void PushClient::ReportEmailSubscription(const PushEmailSubscriptionChange& change) {
  Notify(emailObservers_, change);
}

}  // namespace kivora::platform
