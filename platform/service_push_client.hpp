#pragma once
// The push client of this deployment: it talks to the laboratory's push service in kivora-server
// through the app's own HTTP client, polled once per frame on the main thread, so no thread
// touches app state.
//
// Once initialised (and, where consent is required, given it) the client registers the device
// with the push application id; the device id the service hands out is kept in the data folder, so
// the device keeps its tags and pending notifications across starts. Registration succeeding is a
// subscription change. Tags are queued and sent once the device is registered. One long-poll is
// open at any time; each notification it brings goes to the received handler and then to the
// presenter, which reports when the user opens it. Every request is background traffic: the
// long-poll is always open and must not keep anyone waiting for the app's requests to end.
//
// A failed request is logged and retried after a pause that starts at one second and doubles up
// to a minute; a success resets it. An answer that the service does not know the device makes it
// register again.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/http.hpp"
#include "platform/push_client.hpp"

namespace kivora::platform {

class DebugLog;
class Files;

class ServicePushClient final : public PushClient {
 public:
  // Monotonic seconds: the runtime's virtual time in tests and headless, the real clock in the
  // window.
  using Clock = std::function<double()>;
  static constexpr const char* kDeviceIdFile = "push_device_id";
  static constexpr double kFirstRetrySeconds = 1;
  static constexpr double kMaxRetrySeconds = 60;
  // How long the service may hold a poll; well below the HTTP client's 30-second stall limit.
  static constexpr int kPollWaitSeconds = 20;

  // `baseUrl` is the backend base address, ending with "/".
  ServicePushClient(Http& http, DebugLog& log, const Files& files, std::string baseUrl, Clock now);
  ~ServicePushClient() override;

  // May be null (no presentation). Must outlive the client or be reset before it goes.
  void SetPresenter(NotificationPresenter* presenter);
  void Poll() override;
  std::optional<PushNotification> LastReceived() const override { return lastReceived_; }

  // Seconds until Poll has work that no finishing transfer announces (a retry that is due, an
  // opened notification to deliver); empty when it waits only on transfers or has nothing to do.
  std::optional<double> UntilDue() const;
  const std::string& DeviceId() const { return deviceId_; }

 protected:
  void OnInit() override;
  void OnTag(const std::string& key, const std::string& value) override;

 private:
  void Write(PushLogLevel level, const std::string& text) const;
  bool Active() const { return Initialised() && MayWork(); }
  std::string Url(const char* path) const;
  void StartDue();
  void FinishRegister();
  void FinishTag();
  void FinishPoll();
  void Deliver(std::uint64_t id, PushNotification notification);
  void DeliverOpenedQueue();
  void PauseAfterFailure();
  void Failed(const std::string& what, const Request& request);
  void Succeeded() { retrySeconds_ = 0; }
  // The service no longer knows the device: register again, then resume.
  void Unregistered();
  static bool IsUnknownDevice(const Request& request);

  Http& http_;
  DebugLog& log_;
  const Files& files_;
  std::string baseUrl_;
  Clock now_;
  NotificationPresenter* presenter_ = nullptr;

  bool permissionReported_ = false;
  bool registered_ = false;
  std::string deviceId_;
  PushSubscriptionState subscription_;
  // The requests in flight; each ends when its handle goes, with the client too.
  std::optional<Request> register_;
  std::optional<Request> tag_;
  std::pair<std::string, std::string> tagSent_;
  std::optional<Request> poll_;
  // Tags not yet stored on the service, the latest value of each key.
  std::map<std::string, std::string> pendingTags_;
  std::uint64_t ack_ = 0;
  double retrySeconds_ = 0;
  double retryAt_ = 0;

  std::optional<PushNotification> lastReceived_;
  // Presented notifications by id, until opened; the oldest go first beyond a few dozen.
  std::map<std::uint64_t, PushNotification> presented_;
  std::deque<std::uint64_t> opened_;
};

}  // namespace kivora::platform
