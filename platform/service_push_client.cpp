/*
 * Drives registration, tag sending and the long-poll as three optional request handles that Poll
 * moves forward once a frame. Finished requests are taken out first, then StartDue opens whatever
 * is absent, so a freed slot can be refilled in the same call. The three kinds share one retry
 * deadline, retryAt_, and ack_ holds the highest notification id delivered. The presenter's
 * callback only queues ids in opened_; Poll later matches them with presented_ and calls the app's
 * handler.
 */
#include "platform/service_push_client.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/debug_log.hpp"
#include "platform/files.hpp"
#include "wire/push.hpp"

namespace kivora::platform {

namespace {

constexpr std::size_t kMaxPresented = 32;
constexpr std::string_view kLogPrefix = "push client: ";

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  return std::string(text);
}

// The reason of a failed request as the log shows it: the transport's text, and the service's
// own refusal when it sent one.
std::string Describe(const Request& request) {
  std::string text = request.Error();
  std::string body = Trimmed(request.Text());
  // A body over 200 bytes, such as an HTML error page, is left out so that it does not swamp the
  // log line.
  if (!body.empty() && body.size() <= 200) text += " (" + body + ")";
  return text;
}

}  // namespace

ServicePushClient::ServicePushClient(Http& http, DebugLog& log, const Files& files, std::string baseUrl,
                                     Clock now)
    : http_(http), log_(log), files_(files), baseUrl_(std::move(baseUrl)), now_(std::move(now)) {}

ServicePushClient::~ServicePushClient() {
  // The handler installed by SetPresenter captures this, so an empty one replaces it before the
  // client goes.
  if (presenter_) presenter_->OnOpened({});
}

void ServicePushClient::SetPresenter(NotificationPresenter* presenter) {
  if (presenter_) presenter_->OnOpened({});
  presenter_ = presenter;
  // Only queues the id: the app's handler then runs from Poll and not inside the presenter's own
  // call.
  if (presenter_) presenter_->OnOpened([this](std::uint64_t id) { opened_.push_back(id); });
}

void ServicePushClient::Write(PushLogLevel level, const std::string& text) const {
  // Levels compare by number: a message passes when its level is not above the device's log level.
  if (level == PushLogLevel::None || static_cast<int>(level) > static_cast<int>(DeviceLogLevel())) return;
  std::string line = std::string(kLogPrefix) + text;
  if (level <= PushLogLevel::Error) {
    log_.LogError(line);
  } else {
    log_.Log(line);
  }
}

std::string ServicePushClient::Url(const char* path) const {
  std::string_view relative = path;
  // The base address already ends with "/", so "/x" is appended as "x" to avoid a double slash.
  if (relative.starts_with('/')) relative.remove_prefix(1);
  return baseUrl_ + std::string(relative);
}

void ServicePushClient::OnInit() {
  Write(PushLogLevel::Verbose, "initialised for application " + AppId());
  // The kept id is read only before the first registration starts, so a repeated call cannot
  // replace the id in use. File content that is not a valid device id is ignored, and the device
  // then registers without one.
  if (!deviceId_.empty() || registered_ || register_) return;
  if (auto bytes = files_.ReadAllBytes(kDeviceIdFile)) {
    std::string stored = Trimmed(std::string(bytes->begin(), bytes->end()));
    if (wire::IsPushDeviceId(stored)) deviceId_ = stored;
  }
}

void ServicePushClient::OnTag(const std::string& key, const std::string& value) {
  pendingTags_[key] = value;
  Write(PushLogLevel::Verbose, "tag " + key + " queued");
}

std::optional<double> ServicePushClient::UntilDue() const {
  if (!opened_.empty()) return 0.0;
  if (!Active()) return std::nullopt;
  if (!permissionReported_) return 0.0;
  // Mirrors the conditions of StartDue and must change with them, or the caller would sleep
  // through due work or wake for nothing.
  bool wantsToStart = registered_ ? (!poll_ || (!tag_ && !pendingTags_.empty())) : !register_;
  if (!wantsToStart) return std::nullopt;
  // With retryAt_ at 12 and the clock at 10 this gives 2; a deadline already past gives 0.
  return std::max(0.0, retryAt_ - now_());
}

void ServicePushClient::Poll() {
  // Comes before the Active check, so queued opens are delivered even while the client may not
  // work; UntilDue uses the same order.
  DeliverOpenedQueue();
  if (!Active()) return;
  if (!permissionReported_) {
    // A desktop asks no permission for notifications: they are allowed from the start.
    permissionReported_ = true;
    ReportPermission({{PushPermissionStatus::NotDetermined}, {PushPermissionStatus::Authorized}});
  }
  // FinishTag can reset poll_ through Unregistered, so each handle is tested just before its use.
  if (register_ && register_->IsDone()) FinishRegister();
  if (tag_ && tag_->IsDone()) FinishTag();
  if (poll_ && poll_->IsDone()) FinishPoll();
  StartDue();
}

void ServicePushClient::StartDue() {
  if (now_() < retryAt_) return;
  // Tags and polls carry the device id, so nothing else starts until registration has finished.
  if (!registered_) {
    if (register_) return;
    FormFields fields{{wire::kPushAppIdField, AppId()}};
    if (!deviceId_.empty()) fields.emplace_back(wire::kPushDeviceIdField, deviceId_);
    Write(PushLogLevel::Debug, "registering the device");
    register_ = http_.PostForm(Url(wire::kPushRegisterPath), fields, Traffic::Background);
    return;
  }
  // One tag travels at a time, lowest key first. It stays in pendingTags_ until FinishTag sees it
  // stored, so a failed send is repeated without further bookkeeping.
  if (!tag_ && !pendingTags_.empty()) {
    tagSent_ = *pendingTags_.begin();
    tag_ = http_.PostForm(Url(wire::kPushTagsPath),
                          {{wire::kPushAppIdField, AppId()},
                           {wire::kPushDeviceIdField, deviceId_},
                           {wire::kPushTagKeyField, tagSent_.first},
                           {wire::kPushTagValueField, tagSent_.second}},
                          Traffic::Background);
  }
  if (!poll_) {
    Write(PushLogLevel::Verbose, "waiting for notifications after " + std::to_string(ack_));
    poll_ = http_.GetText(Url(wire::kPushPollPath),
                          {{wire::kPushAppIdField, AppId()},
                           {wire::kPushDeviceIdField, deviceId_},
                           {wire::kPushAckField, std::to_string(ack_)},
                           {wire::kPushWaitField, std::to_string(kPollWaitSeconds)}},
                          Traffic::Background);
  }
}

bool ServicePushClient::IsUnknownDevice(const Request& request) {
  // Both the status and the body must match: a bare 404, say from a wrong path, counts as an
  // ordinary failure and does not discard the registration.
  return request.Error().starts_with("404") && Trimmed(request.Text()) == wire::kPushUnknownDevice;
}

void ServicePushClient::PauseAfterFailure() {
  // Requests that fail together (the service went away under a poll and a tag) pause once.
  if (now_() < retryAt_) return;
  // retrySeconds_ is 0 after a success, so successive failures pause 1, 2, 4, 8, 16 and 32
  // seconds, then 60, where 64 is capped.
  retrySeconds_ = retrySeconds_ <= 0 ? kFirstRetrySeconds : std::min(retrySeconds_ * 2, kMaxRetrySeconds);
  retryAt_ = now_() + retrySeconds_;
}

void ServicePushClient::Failed(const std::string& what, const Request& request) {
  // Runs first so that the log line shows the newly chosen pause.
  PauseAfterFailure();
  Write(PushLogLevel::Warn, what + " failed: " + Describe(request) + "; retrying in " +
                                std::to_string(static_cast<int>(std::lround(retrySeconds_))) + " s");
}

void ServicePushClient::Unregistered() {
  Write(PushLogLevel::Info, "the service does not know device " + deviceId_ + "; registering again");
  // deviceId_ is left in place, so the next registration offers it again. No pause is set here,
  // which lets StartDue register within the same Poll.
  registered_ = false;
  tag_.reset();
  poll_.reset();
  // The service starts the device afresh: every tag goes again.
  for (const auto& [key, value] : Tags()) pendingTags_[key] = value;
}

void ServicePushClient::FinishRegister() {
  // Moving the request out empties the slot on every return path; otherwise StartDue would take it
  // for one still in flight.
  const Request request = *std::exchange(register_, std::nullopt);
  std::string id = Trimmed(request.Text());
  // A reply without a transport error still fails when its body is not a valid device id.
  if (!request.Error().empty() || !wire::IsPushDeviceId(id)) {
    Failed("registration", request);
    return;
  }
  Succeeded();
  // The file is written only when the id changes. A failed write is logged and registration goes
  // on with the id in memory.
  if (id != deviceId_) {
    std::string error =
        files_.WriteAllBytes(kDeviceIdFile, {reinterpret_cast<const std::uint8_t*>(id.data()), id.size()});
    if (!error.empty()) Write(PushLogLevel::Error, "cannot keep the device id: " + error);
    // A new device has received nothing yet.
    ack_ = 0;
  }
  deviceId_ = id;
  registered_ = true;
  Write(PushLogLevel::Debug, "registered as device " + id);
  PushSubscriptionState now{id, true};
  // Registering again under the same id reports no change.
  if (now.userId != subscription_.userId || now.subscribed != subscription_.subscribed) {
    PushSubscriptionChange change{subscription_, now};
    subscription_ = now;
    ReportSubscription(change);
  }
}

void ServicePushClient::FinishTag() {
  const Request request = *std::exchange(tag_, std::nullopt);
  if (IsUnknownDevice(request)) {
    Unregistered();
    return;
  }
  if (!request.Error().empty()) {
    Failed("storing tag " + tagSent_.first, request);
    return;
  }
  Succeeded();
  auto pending = pendingTags_.find(tagSent_.first);
  // A value set again while this one was on its way is still to be sent.
  if (pending != pendingTags_.end() && pending->second == tagSent_.second) pendingTags_.erase(pending);
  Write(PushLogLevel::Verbose, "tag " + tagSent_.first + " stored");
}

void ServicePushClient::FinishPoll() {
  const Request request = *std::exchange(poll_, std::nullopt);
  if (IsUnknownDevice(request)) {
    Unregistered();
    return;
  }
  if (!request.Error().empty()) {
    Failed("waiting for notifications", request);
    return;
  }
  // Parsing without exceptions turns malformed text into a discarded value, which is not an object
  // and so ends in the branch for a missing list.
  nlohmann::json answer = nlohmann::json::parse(request.Text(), nullptr, false);
  const nlohmann::json* list = nullptr;
  if (answer.is_object()) {
    auto found = answer.find(wire::kPushNotificationsMember);
    if (found != answer.end() && found->is_array()) list = &*found;
  }
  if (!list) {
    // The request itself succeeded, so the pause is set here; without it the poll would reopen at
    // once and repeat the error.
    PauseAfterFailure();
    Write(PushLogLevel::Error, "the service's answer to a poll is not a notification list; retrying in " +
                                   std::to_string(static_cast<int>(std::lround(retrySeconds_))) + " s");
    return;
  }
  Succeeded();
  for (const nlohmann::json& item : *list) {
    auto id = item.find(wire::kPushIdMember);
    auto body = item.find(wire::kPushBodyMember);
    // On an item that is not an object, find returns end(), and is_object is tested first so that
    // no such iterator is read. Ids such as -1, 1.5 or "7" are rejected.
    if (!item.is_object() || id == item.end() || !id->is_number_unsigned() || body == item.end() ||
        !body->is_string()) {
      Write(PushLogLevel::Warn, "skipped a notification without an id or a body");
      continue;
    }
    // With ack_ at 4, a list of ids 4, 5, 6 delivers 5 and 6 and leaves ack_ at 6.
    auto number = id->get<std::uint64_t>();
    // Delivered before: the answer that acknowledged it may have been lost.
    if (number <= ack_) continue;
    ack_ = number;
    PushNotification notification;
    notification.payload.body = body->get<std::string>();
    auto data = item.find(wire::kPushAdditionalDataMember);
    // Handed on as JSON text; a value that is not an object is dropped while the notification
    // still goes through.
    if (data != item.end() && data->is_object()) notification.payload.additionalData = data->dump();
    notification.displayType = InFocusDisplaying();
    Deliver(number, std::move(notification));
  }
}

void ServicePushClient::Deliver(std::uint64_t id, PushNotification notification) {
  Write(PushLogLevel::Debug, "notification " + std::to_string(id) + " received");
  // Set before the handler runs, so LastReceived already returns this notification there.
  lastReceived_ = notification;
  DeliverReceived(notification);
  // The received handler has run by now, so the app hears of notifications that are not shown;
  // those never enter presented_.
  if (!presenter_ || notification.displayType == PushDisplayType::None) return;
  // The map is ordered by id, so trimming drops the lowest: adding id 33 to ids 1 to 32 removes 1,
  // and opening that one later has no effect.
  presented_[id] = notification;
  while (presented_.size() > kMaxPresented) presented_.erase(presented_.begin());
  presenter_->Show(id, notification.payload.body);
}

void ServicePushClient::DeliverOpenedQueue() {
  while (!opened_.empty()) {
    std::uint64_t id = opened_.front();
    opened_.pop_front();
    auto found = presented_.find(id);
    if (found == presented_.end()) continue;
    // The notification is moved out and its entry erased before the handler runs, so a second open
    // of the same id finds nothing and is skipped.
    PushOpenedResult result{std::move(found->second)};
    presented_.erase(found);
    Write(PushLogLevel::Debug, "notification " + std::to_string(id) + " opened");
    DeliverOpened(result);
  }
}

}  // namespace kivora::platform
