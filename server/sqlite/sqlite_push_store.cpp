/*
 * Keeps push devices, their tags and the notifications waiting for them. Queue stores a
 * notification once and adds one delivery row for each device of the app whose tags match. Take
 * returns a device's waiting notifications and removes those it acknowledges by id, so an
 * unacknowledged one is returned again until it expires. Notification ids serve as the cursor
 * throughout: "after" and "ack" values are compared with them. Sweep clears expired notifications,
 * devices long unseen and old registration counts.
 */
#include "server/sqlite/sqlite_stores.hpp"

#include <algorithm>
#include <iterator>

namespace kivora::server::sqlite {
namespace {

class PushStore final : public server::PushStore {
 public:
  explicit PushStore(Pool& pool) : pool_(pool) {}
  PushRegistration RegisterDevice(const std::string& appId, const std::string& knownDeviceId,
                                  const std::string& newDeviceId, const std::string& clientAddress, std::int64_t now,
                                  const PushRegistrationLimits& limits) override;
  PushTagChange SetTag(const std::string& appId, const std::string& deviceId, const std::string& key,
                       const std::string& value, std::size_t maxTags, std::int64_t now) override;
  std::optional<PushTags> FindTags(const std::string& appId, const std::string& deviceId) override;
  std::optional<std::vector<PushNotification>> Take(const std::string& appId, const std::string& deviceId,
                                                    std::int64_t ack, std::int64_t now, std::size_t limit) override;
  std::vector<PushNotification> Pending(const std::string& appId, const std::string& deviceId, std::int64_t after,
                                        std::int64_t now, std::size_t limit) override;
  std::int64_t LatestId() override;
  std::vector<std::pair<std::string, std::string>> RecipientsAfter(std::int64_t after) override;
  std::size_t CountRecipients(const std::string& appId, const PushTags& tags) override;
  std::size_t Queue(const PushSend& send, std::int64_t now) override;
  void Sweep(std::int64_t now, std::int64_t seenBefore, const PushRegistrationLimits& limits) override;

 private:
  Pool& pool_;
};

}  // namespace

namespace {

// `id` is the row id that tags and deliveries refer to, not the device id text that clients send.
struct PushDeviceRow {
  std::int64_t id = 0;
  std::int64_t lastSeen = 0;
};

// Looks up by app and device together, so a device id registered under one app is unknown to
// another.
std::optional<PushDeviceRow> FindPushDevice(Connection& connection, const std::string& appId,
                                            const std::string& deviceId) {
  Query query(connection, "SELECT id, last_seen FROM push_devices WHERE app_id = ? AND device_id = ?");
  query.Bind(appId).Bind(deviceId);
  if (!query.Step()) return std::nullopt;
  return PushDeviceRow{query.Int(0), query.Int(1)};
}

// Skips the update while the stored time is recent, so a device that calls often does not cause a
// write each time. last_seen may therefore lag behind the real last call by up to the resolution,
// which matters when choosing `seenBefore` for Sweep.
void TouchPushDevice(Connection& connection, const PushDeviceRow& device, std::int64_t now) {
  // Never moved back, should the clock be.
  if (now - device.lastSeen < kPushLastSeenResolutionSeconds) return;
  Query(connection, "UPDATE push_devices SET last_seen = ? WHERE id = ?").Bind(now).Bind(device.id).Run();
}

// `after` is exclusive and the lowest ids come first, so the last id returned can serve as the
// next `after`. Expired notifications are filtered out here because their rows stay until Sweep
// runs.
std::vector<PushNotification> ReadPending(Connection& connection, std::int64_t device,
                                          std::int64_t after, std::int64_t now, std::size_t limit) {
  Query query(connection,
              "SELECT n.id, n.body, n.additional_data FROM push_deliveries p "
              "JOIN push_notifications n ON n.id = p.notification "
              "WHERE p.device = ? AND p.notification > ? AND n.expires_at > ? "
              "ORDER BY p.notification LIMIT ?");
  query.Bind(device).Bind(after).Bind(now).Bind(static_cast<std::int64_t>(limit));
  std::vector<PushNotification> pending;
  while (query.Step()) pending.push_back(PushNotification{query.Int(0), query.Text(1), query.Text(2)});
  return pending;
}

}  // namespace

// A device that is already known returns before any limit is looked at, so coming back costs it
// nothing. An id that is not found, for example after Sweep removed the device, is treated like a
// first registration and answered with `newDeviceId`.
PushRegistration PushStore::RegisterDevice(const std::string& appId, const std::string& knownDeviceId,
                                                   const std::string& newDeviceId,
                                                   const std::string& clientAddress, std::int64_t now,
                                                   const PushRegistrationLimits& limits) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  if (!knownDeviceId.empty()) {
    if (auto device = FindPushDevice(*lease, appId, knownDeviceId)) {
      TouchPushDevice(*lease, *device, now);
      transaction.Commit();
      return {PushRegistration::Outcome::Known, knownDeviceId};
    }
  }
  const std::int64_t windowStart = now - limits.countingWindowSeconds;
  Query(*lease, "DELETE FROM push_registrations WHERE registered_at <= ?").Bind(windowStart).Run();
  std::int64_t count = 0;
  {
    Query query(*lease, "SELECT COUNT(*) FROM push_registrations WHERE client = ? AND registered_at > ?");
    query.Bind(clientAddress).Bind(windowStart);
    if (query.Step()) count = query.Int(0);
  }
  // Both limits are tested before the insert and a refusal adds no row. With a limit of 3, the
  // third registration finds 2 and passes, and the fourth finds 3 and is refused.
  if (count >= limits.registrationsPerClient) {
    transaction.Commit();
    return {PushRegistration::Outcome::ClientLimited, ""};
  }
  {
    // The rows older than the window went above, so this counts at most the window's.
    Query query(*lease, "SELECT COUNT(*) FROM push_registrations WHERE registered_at > ?");
    query.Bind(windowStart);
    if (query.Step() && query.Int(0) >= limits.registrationsInAll) {
      transaction.Commit();
      return {PushRegistration::Outcome::AllLimited, ""};
    }
  }
  {
    Query query(*lease,
                "INSERT INTO push_devices (app_id, device_id, created_at, last_seen) VALUES (?, ?, ?, ?)");
    // last_seen starts at `now`, so a new device is not taken for a long unseen one by the next
    // Sweep.
    query.Bind(appId).Bind(newDeviceId).Bind(now).Bind(now).Run();
  }
  Query(*lease, "INSERT INTO push_registrations (client, registered_at) VALUES (?, ?)")
      .Bind(clientAddress)
      .Bind(now)
      .Run();
  transaction.Commit();
  return {PushRegistration::Outcome::Created, newDeviceId};
}

PushTagChange PushStore::SetTag(const std::string& appId, const std::string& deviceId,
                                        const std::string& key, const std::string& value, std::size_t maxTags,
                                        std::int64_t now) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return PushTagChange::UnknownDevice;
  TouchPushDevice(*lease, *device, now);
  // An empty value removes the tag, and the answer is Stored whether or not it was there. Removal
  // comes before the limit check, so it works on a full device too.
  if (value.empty()) {
    Query(*lease, "DELETE FROM push_tags WHERE device = ? AND key = ?").Bind(device->id).Bind(key).Run();
    transaction.Commit();
    return PushTagChange::Stored;
  }
  std::int64_t others = 0;
  {
    // Leaves out the key being set, so a full device can still change a value it has. With a
    // maximum of 10, a device holding 10 tags finds 9 others when it resets one of them, but 10
    // when it brings a new key, and that is refused.
    Query query(*lease, "SELECT COUNT(*) FROM push_tags WHERE device = ? AND key <> ?");
    query.Bind(device->id).Bind(key);
    if (query.Step()) others = query.Int(0);
  }
  if (static_cast<std::size_t>(others) >= maxTags) {
    // Commits although no tag was stored, so that the updated last_seen is kept.
    transaction.Commit();
    return PushTagChange::TooManyTags;
  }
  {
    Query query(*lease,
                "INSERT INTO push_tags (device, key, value) VALUES (?, ?, ?) "
                "ON CONFLICT(device, key) DO UPDATE SET value = excluded.value");
    query.Bind(device->id).Bind(key).Bind(value).Run();
  }
  transaction.Commit();
  return PushTagChange::Stored;
}

// No value means the device is unknown; a known device without tags gives an empty list. Unlike
// SetTag, this leaves last_seen alone.
std::optional<PushTags> PushStore::FindTags(const std::string& appId, const std::string& deviceId) {
  auto lease = pool_.Acquire();
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return std::nullopt;
  Query query(*lease, "SELECT key, value FROM push_tags WHERE device = ? ORDER BY key");
  query.Bind(device->id);
  PushTags tags;
  while (query.Step()) tags.emplace_back(query.Text(0), query.Text(1));
  return tags;
}

// An acknowledgement covers every delivery up to and including that id. With 4, 7 and 9 waiting,
// an `ack` of 7 removes 4 and 7 and returns 9, while an `ack` of 0 removes nothing and returns all
// three, `limit` permitting.
std::optional<std::vector<PushNotification>> PushStore::Take(const std::string& appId,
                                                                                  const std::string& deviceId,
                                                                                  std::int64_t ack,
                                                                                  std::int64_t now,
                                                                                  std::size_t limit) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return std::nullopt;
  TouchPushDevice(*lease, *device, now);
  if (ack > 0) {
    std::vector<std::int64_t> delivered;
    {
      // The ids are collected before the delete, since afterwards nothing would tell which
      // notifications may have lost their last delivery.
      Query query(*lease, "SELECT notification FROM push_deliveries WHERE device = ? AND notification <= ?");
      query.Bind(device->id).Bind(ack);
      while (query.Step()) delivered.push_back(query.Int(0));
    }
    Query(*lease, "DELETE FROM push_deliveries WHERE device = ? AND notification <= ?")
        .Bind(device->id)
        .Bind(ack)
        .Run();
    // A notification goes with its last delivery.
    for (std::int64_t id : delivered) {
      Query query(*lease,
                  "DELETE FROM push_notifications WHERE id = ? AND NOT EXISTS "
                  "(SELECT 1 FROM push_deliveries WHERE notification = ?)");
      query.Bind(id).Bind(id).Run();
    }
  }
  auto pending = ReadPending(*lease, device->id, ack, now, limit);
  transaction.Commit();
  return pending;
}

// The reading half of Take: nothing is acknowledged and last_seen is not updated. An unknown
// device gives an empty list, just like one with nothing waiting.
std::vector<PushNotification> PushStore::Pending(const std::string& appId,
                                                                      const std::string& deviceId,
                                                                      std::int64_t after, std::int64_t now,
                                                                      std::size_t limit) {
  auto lease = pool_.Acquire();
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return {};
  return ReadPending(*lease, device->id, after, now, limit);
}

std::int64_t PushStore::LatestId() {
  auto lease = pool_.Acquire();
  // MAX over an empty table is NULL, turned into 0 here. The result fits as the `after` of
  // RecipientsAfter, which then reports only devices with later notifications.
  Query query(*lease, "SELECT COALESCE(MAX(id), 0) FROM push_notifications");
  return query.Step() ? query.Int(0) : 0;
}

std::vector<std::pair<std::string, std::string>> PushStore::RecipientsAfter(std::int64_t after) {
  auto lease = pool_.Acquire();
  // DISTINCT names a device once even if several newer notifications wait for it.
  Query query(*lease,
              "SELECT DISTINCT d.app_id, d.device_id FROM push_deliveries p "
              "JOIN push_devices d ON d.id = p.device WHERE p.notification > ?");
  query.Bind(after);
  std::vector<std::pair<std::string, std::string>> devices;
  while (query.Step()) devices.emplace_back(query.Text(0), query.Text(1));
  return devices;
}

namespace {

// The app's devices that hold every tag, sorted: the app's devices narrowed by each tag in turn.
std::vector<std::int64_t> MatchingDevices(Connection& connection, const std::string& appId, const PushTags& tags) {
  std::vector<std::int64_t> devices;
  {
    Query query(connection, "SELECT id FROM push_devices WHERE app_id = ? ORDER BY id");
    query.Bind(appId);
    while (query.Step()) devices.push_back(query.Int(0));
  }
  // Without tags the loop does nothing and every device of the app matches.
  for (const auto& [key, value] : tags) {
    if (devices.empty()) break;
    std::vector<std::int64_t> tagged;
    {
      // Not limited to the app; the intersection with the app's own devices takes care of that.
      Query query(connection, "SELECT device FROM push_tags WHERE key = ? AND value = ? ORDER BY device");
      query.Bind(key).Bind(value);
      while (query.Step()) tagged.push_back(query.Int(0));
    }
    std::vector<std::int64_t> both;
    // Needs both ranges sorted the same way, which is why both queries order by the device row id.
    // Devices 2, 5, 8 and tagged 5, 8, 9 leave 5, 8, and the result is sorted again for the next
    // tag.
    std::set_intersection(devices.begin(), devices.end(), tagged.begin(), tagged.end(),
                          std::back_inserter(both));
    devices = std::move(both);
  }
  return devices;
}

}  // namespace

// Uses the same matching as Queue but stores nothing. Devices and tags may change before a later
// Queue, so the two numbers can differ.
std::size_t PushStore::CountRecipients(const std::string& appId, const PushTags& tags) {
  auto lease = pool_.Acquire();
  return MatchingDevices(*lease, appId, tags).size();
}

std::size_t PushStore::Queue(const PushSend& send, std::int64_t now) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  // Matched inside the write transaction, so no device can be removed between the match and its
  // delivery row.
  const std::vector<std::int64_t> devices = MatchingDevices(*lease, send.appId, send.tags);
  // Nothing is stored when no device matches: without deliveries, no acknowledgement would ever
  // remove the notification.
  if (devices.empty()) return 0;
  {
    Query query(*lease,
                "INSERT INTO push_notifications (app_id, body, additional_data, created_at, expires_at) "
                "VALUES (?, ?, ?, ?, ?)");
    query.Bind(send.appId).Bind(send.body).Bind(send.additionalData).Bind(now).Bind(send.expiresAt).Run();
  }
  // Read before the delivery inserts, which could change the connection's last row id.
  const std::int64_t notification = (*lease).LastInsertId();
  for (std::int64_t device : devices) {
    Query(*lease, "INSERT INTO push_deliveries (device, notification) VALUES (?, ?)")
        .Bind(device)
        .Bind(notification)
        .Run();
  }
  transaction.Commit();
  return devices.size();
}

// Works in an order that matters: removing devices takes their deliveries along, which can leave
// notifications with none, so those are cleared after the devices. SQLite follows ON DELETE
// CASCADE only on connections with foreign keys switched on.
void PushStore::Sweep(std::int64_t now, std::int64_t seenBefore,
                              const PushRegistrationLimits& limits) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  // Deliveries and tags go with their notification or device (ON DELETE CASCADE).
  Query(*lease, "DELETE FROM push_notifications WHERE expires_at <= ?").Bind(now).Run();
  Query(*lease, "DELETE FROM push_devices WHERE last_seen < ?").Bind(seenBefore).Run();
  // Catches notifications whose remaining recipients were all removed just above, even if they
  // have not expired yet.
  Query(*lease,
        "DELETE FROM push_notifications WHERE NOT EXISTS "
        "(SELECT 1 FROM push_deliveries WHERE notification = push_notifications.id)")
      .Run();
  // RegisterDevice prunes these rows too, but only when a new device asks; this keeps the table
  // small in between.
  Query(*lease, "DELETE FROM push_registrations WHERE registered_at <= ?")
      .Bind(now - limits.countingWindowSeconds)
      .Run();
  transaction.Commit();
}

std::unique_ptr<server::PushStore> MakePushStore(Pool& pool) { return std::make_unique<PushStore>(pool); }

}  // namespace kivora::server::sqlite
