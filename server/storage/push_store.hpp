#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivora::server {

// How many new push devices one client address, and all clients together, may register in the
// window, counted in the database like the code requests, so that neither one client nor many
// can fill the device table (or the poll budget) with devices of their own. 2,000 an hour in all
// is far above the new phones of any deployment's patients, and holds the table to 48,000 new
// devices a day however many addresses ask.
struct PushRegistrationLimits {
  int registrationsPerClient = 30;
  int registrationsInAll = 2000;
  std::int64_t countingWindowSeconds = 60 * 60;
};

struct PushRegistration {
  // ClientLimited: the client had its registrations for the window; AllLimited: all clients had.
  enum class Outcome { Known, Created, ClientLimited, AllLimited } outcome = Outcome::Created;
  std::string deviceId;  // the id the device uses from now on; empty when limited
};

enum class PushTagChange { Stored, UnknownDevice, TooManyTags };

struct PushNotification {
  std::int64_t id = 0;  // rises with every notification queued, across devices
  std::string body;
  std::string additionalData;  // a JSON object as text; empty when the notification has none
};

using PushTags = std::vector<std::pair<std::string, std::string>>;

// A notification for the devices of one push application whose tags hold every one given.
struct PushSend {
  std::string appId;
  std::string body;
  std::string additionalData;
  PushTags tags;
  std::int64_t expiresAt = 0;  // Unix seconds; never delivered from then on
};

// A device's last-seen time is written when it is at least this old, so that a poll of a
// device seen a moment ago writes nothing; the 90 days a device is kept do not need more.
constexpr std::int64_t kPushLastSeenResolutionSeconds = 60;

// The push service's devices, their tags and the notifications queued for them.
class PushStore {
 public:
  virtual ~PushStore() = default;
  // Devices are named by their push application id and device id together. A device known
  // under `knownDeviceId` (empty: none) keeps it and its last-seen time is refreshed; otherwise
  // `newDeviceId` is stored, counted against the client, unless the client has had its
  // registrations for the window (those refused are not counted).
  virtual PushRegistration RegisterDevice(const std::string& appId, const std::string& knownDeviceId,
                                          const std::string& newDeviceId, const std::string& clientAddress,
                                          std::int64_t now, const PushRegistrationLimits& limits) = 0;
  // Sets a tag of a device (an empty value deletes it); a new key past `maxTags` is refused.
  virtual PushTagChange SetTag(const std::string& appId, const std::string& deviceId, const std::string& key,
                               const std::string& value, std::size_t maxTags, std::int64_t now) = 0;
  // The tags of a device, by key; nothing for an unknown device.
  virtual std::optional<PushTags> FindTags(const std::string& appId, const std::string& deviceId) = 0;
  // One poll: removes the device's notifications up to `ack` (delivered), refreshes its
  // last-seen time and returns, oldest first, at most `limit` of those after `ack` that have
  // not expired at `now`. Nothing for an unknown device.
  virtual std::optional<std::vector<PushNotification>> Take(const std::string& appId, const std::string& deviceId,
                                                            std::int64_t ack, std::int64_t now,
                                                            std::size_t limit) = 0;
  // The same without changing anything, for a poll that is waiting: what is pending after
  // `after`. Empty for an unknown device.
  virtual std::vector<PushNotification> Pending(const std::string& appId, const std::string& deviceId,
                                                std::int64_t after, std::int64_t now, std::size_t limit) = 0;
  // The highest notification id queued so far that is still stored (0: none); a notification
  // queued later has a higher one, whoever queues it.
  virtual std::int64_t LatestId() = 0;
  // The devices, as (app id, device id), with a notification pending whose id is above `after`.
  virtual std::vector<std::pair<std::string, std::string>> RecipientsAfter(std::int64_t after) = 0;
  // How many devices of the app hold every tag given: the devices Queue would reach now.
  virtual std::size_t CountRecipients(const std::string& appId, const PushTags& tags) = 0;
  // Queues one notification for every matching device, in one transaction; returns how many.
  // Nothing is stored when no device matches.
  virtual std::size_t Queue(const PushSend& send, std::int64_t now) = 0;
  // Drops expired notifications, devices not seen since `seenBefore` with everything of theirs,
  // and registration counts older than the window.
  virtual void Sweep(std::int64_t now, std::int64_t seenBefore, const PushRegistrationLimits& limits) = 0;
};

}  // namespace kivora::server
