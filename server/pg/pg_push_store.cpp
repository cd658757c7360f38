/*
 * Registers devices for push messages, keeps their tags and holds each notification until its
 * recipients have acknowledged it or it expires. Queue stores a notification once and adds a
 * delivery row for each device whose tags match; Take deletes the deliveries a device acknowledges
 * and returns what is left. Sweep clears expired notifications, devices long unseen and old
 * registration counts. Advisory locks and row locks put competing changes from several server
 * instances in turn.
 */
#include "server/pg/pg_stores.hpp"
#include "server/pg/transaction.hpp"

#include <nlohmann/json.hpp>

namespace kivora::server::pg {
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

// `id` is the table's own key, which tags and deliveries refer to; it is not the device id that
// callers pass in.
struct PushDeviceRow {
  std::int64_t id = 0;
  std::int64_t lastSeen = 0;
};

// `lock`: the device's row stays locked to the end of the transaction, so that two changes of
// one device's tags through different instances count its tags one after the other.
std::optional<PushDeviceRow> FindPushDevice(Connection& connection, const std::string& appId,
                                            const std::string& deviceId, bool lock = false) {
  auto rows = lock ? connection.Run("SELECT id, last_seen FROM push_devices WHERE app_id = $1 AND device_id = $2 "
                                    "FOR UPDATE",
                                    Params().Text(appId).Text(deviceId))
                   : connection.Run("SELECT id, last_seen FROM push_devices WHERE app_id = $1 AND device_id = $2",
                                    Params().Text(appId).Text(deviceId));
  if (rows.Rows() == 0) return std::nullopt;
  return PushDeviceRow{rows.Int(0, 0), rows.Int(0, 1)};
}

// Spares a write on most calls of a busy device. With a resolution of 60, a device last seen at
// 1000 is left alone at 1059 and written at 1060. The stored time can thus lag behind, so the
// `seenBefore` given to Sweep must lie further back than the resolution, or devices in use would
// be deleted.
void TouchPushDevice(Connection& connection, const PushDeviceRow& device, std::int64_t now) {
  // Never moved back, should the clock be.
  if (now - device.lastSeen < kPushLastSeenResolutionSeconds) return;
  // The condition on last_seen is checked again in the statement, since another instance may have
  // stored a later time after this row was read.
  connection.Run("UPDATE push_devices SET last_seen = $1 WHERE id = $2 AND last_seen < $1",
                 Params().Int(now).Int(device.id));
}

// `after` is exclusive, so passing the last id received continues with the next one. Expired
// notifications are filtered out here because they stay in the table until a sweep.
std::vector<PushNotification> ReadPending(Connection& connection, std::int64_t device, std::int64_t after,
                                          std::int64_t now, std::size_t limit) {
  auto rows = connection.Run(
      "SELECT n.id, n.body, n.additional_data FROM push_deliveries p "
      "JOIN push_notifications n ON n.id = p.notification "
      "WHERE p.device = $1 AND p.notification > $2 AND n.expires_at > $3 ORDER BY p.notification LIMIT $4",
      Params().Int(device).Int(after).Int(now).Int(static_cast<std::int64_t>(limit)));
  std::vector<PushNotification> pending;
  for (int row = 0; row < rows.Rows(); ++row) {
    pending.push_back(PushNotification{rows.Int(row, 0), rows.Text(row, 1), rows.Text(row, 2)});
  }
  return pending;
}

}  // namespace

// Returns the known id if the device still exists, and otherwise creates one under `newDeviceId`
// within the limits. An id that is no longer found, say after a sweep, is treated as a new device
// and is not revived.
PushRegistration PushStore::RegisterDevice(const std::string& appId, const std::string& knownDeviceId,
                                           const std::string& newDeviceId, const std::string& clientAddress,
                                           std::int64_t now, const PushRegistrationLimits& limits) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  if (!knownDeviceId.empty()) {
    // A known device returns before any lock or count, so coming back uses up none of the client's
    // registrations.
    if (auto device = FindPushDevice(*lease, appId, knownDeviceId)) {
      TouchPushDevice(*lease, *device, now);
      transaction.Commit();
      return {PushRegistration::Outcome::Known, knownDeviceId};
    }
  }
  // Registrations of one client through any instance are counted one after the other.
  LockFor(*lease, LockSpace::PushClient, clientAddress);
  const std::int64_t windowStart = now - limits.countingWindowSeconds;
  auto counted = lease->Run("SELECT COUNT(*) FROM push_registrations WHERE client = $1 AND registered_at > $2",
                            Params().Text(clientAddress).Int(windowStart));
  // With a limit of 5, five registrations inside the window refuse the sixth. Nothing has been
  // written at this point; the commit only ends the transaction and lets go of the lock.
  if (counted.Int(0, 0) >= limits.registrationsPerClient) {
    transaction.Commit();
    return {PushRegistration::Outcome::ClientLimited, ""};
  }
  // Then every client's through any instance, one after the other: always after the client's
  // lock, so two registrations never wait on each other. Not an address, so no client shares it.
  LockFor(*lease, LockSpace::PushClient, "all clients");
  auto all = lease->Run("SELECT COUNT(*) FROM push_registrations WHERE registered_at > $1",
                        Params().Int(windowStart));
  if (all.Int(0, 0) >= limits.registrationsInAll) {
    transaction.Commit();
    return {PushRegistration::Outcome::AllLimited, ""};
  }
  lease->Run("INSERT INTO push_devices (app_id, device_id, created_at, last_seen) VALUES ($1, $2, $3, $3)",
             Params().Text(appId).Text(newDeviceId).Int(now));
  // This is the row both counts above look for. It is written while both locks are held, so the
  // next registration in line sees it once this one has committed.
  lease->Run("INSERT INTO push_registrations (client, registered_at) VALUES ($1, $2)",
             Params().Text(clientAddress).Int(now));
  transaction.Commit();
  return {PushRegistration::Outcome::Created, newDeviceId};
}

// An empty value removes the tag, any other value sets or replaces it. UnknownDevice leaves
// without a commit, as nothing has been written by then.
PushTagChange PushStore::SetTag(const std::string& appId, const std::string& deviceId, const std::string& key,
                                const std::string& value, std::size_t maxTags, std::int64_t now) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  auto device = FindPushDevice(*lease, appId, deviceId, /*lock=*/true);
  if (!device) return PushTagChange::UnknownDevice;
  TouchPushDevice(*lease, *device, now);
  if (value.empty()) {
    // Removing a tag skips the limit and reports Stored even if the device had no such tag.
    lease->Run("DELETE FROM push_tags WHERE device = $1 AND key = $2", Params().Int(device->id).Text(key));
    transaction.Commit();
    return PushTagChange::Stored;
  }
  // The key being set is left out of the count, so a device at its limit can still change a tag it
  // has. With `maxTags` 3 and tags a, b and c, setting b counts two others and passes, while
  // setting d counts three and is refused.
  auto others = lease->Run("SELECT COUNT(*) FROM push_tags WHERE device = $1 AND key <> $2",
                           Params().Int(device->id).Text(key));
  if (static_cast<std::size_t>(others.Int(0, 0)) >= maxTags) {
    // Committed although the tag is refused, which keeps the last-seen time written above.
    transaction.Commit();
    return PushTagChange::TooManyTags;
  }
  lease->Run(
      "INSERT INTO push_tags (device, key, value) VALUES ($1, $2, $3) "
      "ON CONFLICT (device, key) DO UPDATE SET value = excluded.value",
      Params().Int(device->id).Text(key).Text(value));
  transaction.Commit();
  return PushTagChange::Stored;
}

// An unknown device gives nullopt, a device without tags an empty list.
std::optional<PushTags> PushStore::FindTags(const std::string& appId, const std::string& deviceId) {
  auto lease = pool_.Acquire();
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return std::nullopt;
  // COLLATE "C": ordered by bytes, as SQLite orders them, whatever the database's locale.
  auto rows = lease->Run("SELECT key, value FROM push_tags WHERE device = $1 ORDER BY key COLLATE \"C\"",
                         Params().Int(device->id));
  PushTags tags;
  for (int row = 0; row < rows.Rows(); ++row) tags.emplace_back(rows.Text(row, 0), rows.Text(row, 1));
  return tags;
}

// Acknowledges everything up to and including `ack`, then returns what follows it. With deliveries
// 4, 5 and 6 and an `ack` of 5, the first two are deleted and 6 is returned. Both steps share one
// transaction, so a failure while reading leaves the deliveries in place.
std::optional<std::vector<PushNotification>> PushStore::Take(const std::string& appId, const std::string& deviceId,
                                                             std::int64_t ack, std::int64_t now,
                                                             std::size_t limit) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return std::nullopt;
  TouchPushDevice(*lease, *device, now);
  // All parts of one statement see the tables as they were at its start, so the inner query still
  // finds the deliveries deleted in `delivered`. `p.device <> $1` leaves them out; without it, a
  // notification would seem to have a delivery left and would not be removed.
  if (ack > 0) {
    // A notification goes with its last delivery. Two devices acknowledging the same one at
    // once may each still see the other's delivery and leave it; the sweep removes it then.
    lease->Run(
        "WITH delivered AS (DELETE FROM push_deliveries WHERE device = $1 AND notification <= $2 "
        "RETURNING notification) "
        "DELETE FROM push_notifications n WHERE n.id IN (SELECT notification FROM delivered) AND NOT EXISTS "
        "(SELECT 1 FROM push_deliveries p WHERE p.notification = n.id AND p.device <> $1)",
        Params().Int(device->id).Int(ack));
  }
  auto pending = ReadPending(*lease, device->id, ack, now, limit);
  transaction.Commit();
  return pending;
}

// Only reads: unlike Take, it deletes nothing and leaves the last-seen time alone. An unknown
// device gives an empty list, the same as one with nothing waiting.
std::vector<PushNotification> PushStore::Pending(const std::string& appId, const std::string& deviceId,
                                                 std::int64_t after, std::int64_t now, std::size_t limit) {
  auto lease = pool_.Acquire();
  auto device = FindPushDevice(*lease, appId, deviceId);
  if (!device) return {};
  return ReadPending(*lease, device->id, after, now, limit);
}

std::int64_t PushStore::LatestId() {
  auto lease = pool_.Acquire();
  // COALESCE turns the NULL of an empty table into 0. Since Take and Sweep delete notifications, a
  // later call can return a smaller id than an earlier one.
  return lease->Run("SELECT COALESCE(MAX(id), 0) FROM push_notifications").Int(0, 0);
}

std::vector<std::pair<std::string, std::string>> PushStore::RecipientsAfter(std::int64_t after) {
  auto lease = pool_.Acquire();
  // DISTINCT names a device once even if several notifications after `after` wait for it. Expiry
  // is not checked here, so a device may be listed whose pending list turns out empty.
  auto rows = lease->Run(
      "SELECT DISTINCT d.app_id, d.device_id FROM push_deliveries p JOIN push_devices d ON d.id = p.device "
      "WHERE p.notification > $1",
      Params().Int(after));
  std::vector<std::pair<std::string, std::string>> devices;
  for (int row = 0; row < rows.Rows(); ++row) devices.emplace_back(rows.Text(row, 0), rows.Text(row, 1));
  return devices;
}

// Counts the app's devices that hold all the given tags, with the same condition as Queue. The two
// queries must change together, or the count will no longer tell whom a send reaches.
std::size_t PushStore::CountRecipients(const std::string& appId, const PushTags& tags) {
  auto lease = pool_.Acquire();
  // Started as an array so that no tags become "[]", which jsonb_array_elements expands to no
  // rows; a default json value would be written as "null", which it rejects. With no wanted tag
  // there is none to miss, so every device of the app matches.
  nlohmann::json wanted = nlohmann::json::array();
  // On an array this appends a pair such as ["city","Bonn"], which the query reads back with ->>0
  // as the key and ->>1 as the value.
  for (const auto& [key, value] : tags) wanted.push_back({key, value});
  auto counted = lease->Run(
      "SELECT COUNT(*) FROM push_devices d WHERE d.app_id = $1 AND NOT EXISTS ("
      "SELECT 1 FROM jsonb_array_elements($2::jsonb) AS wanted(tag) WHERE NOT EXISTS ("
      "SELECT 1 FROM push_tags t WHERE t.device = d.id AND t.key = wanted.tag->>0 AND t.value = wanted.tag->>1))",
      Params().Text(appId).Text(wanted.dump()));
  return static_cast<std::size_t>(counted.Int(0, 0));
}

// Returns the number of devices the notification was queued for. The recipients are fixed here: a
// device that registers or gains a tag later does not get it.
std::size_t PushStore::Queue(const PushSend& send, std::int64_t now) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // Notifications are queued one after the other, so they commit in the order of their ids: a
  // hub that has seen id N never learns of a smaller one later.
  LockFor(*lease, LockSpace::PushQueue, "");
  // The id must be drawn after the lock is taken. Drawn before, a smaller id could still commit
  // after a larger one.
  auto added = lease->Run(
      "INSERT INTO push_notifications (app_id, body, additional_data, created_at, expires_at) "
      "VALUES ($1, $2, $3, $4, $5) RETURNING id",
      Params().Text(send.appId).Text(send.body).Text(send.additionalData).Int(now).Int(send.expiresAt));
  const std::int64_t notification = added.Int(0, 0);
  // Every device of the app that holds each tag asked for: no wanted tag is missing on it.
  nlohmann::json wanted = nlohmann::json::array();
  for (const auto& [key, value] : send.tags) wanted.push_back({key, value});
  // One statement adds a delivery per matching device, so the affected rows are the recipients:
  // two of three devices holding the tags give 2.
  auto delivered = lease->Run(
      "INSERT INTO push_deliveries (device, notification) "
      "SELECT d.id, $1 FROM push_devices d WHERE d.app_id = $2 AND NOT EXISTS ("
      "SELECT 1 FROM jsonb_array_elements($3::jsonb) AS wanted(tag) WHERE NOT EXISTS ("
      "SELECT 1 FROM push_tags t WHERE t.device = d.id AND t.key = wanted.tag->>0 AND t.value = wanted.tag->>1))",
      Params().Int(notification).Text(send.appId).Text(wanted.dump()));
  if (delivered.Affected() == 0) return 0;  // rolled back: nothing is stored for no device
  transaction.Commit();
  return static_cast<std::size_t>(delivered.Affected());
}

void PushStore::Sweep(std::int64_t now, std::int64_t seenBefore, const PushRegistrationLimits& limits) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // Every instance sweeps; one at a time is enough, and two deleting the same rows could deadlock.
  if (lease->Run("SELECT pg_try_advisory_xact_lock($1::int4, 0)", Params().Int(static_cast<int>(LockSpace::PushSweep)))
          .Int(0, 0) == 0) {
    // Another instance holds the sweep lock. The try form does not wait for it, and nothing has
    // been deleted yet, so leaving without a commit loses nothing.
    return;
  }
  // Deliveries and tags go with their notification or device (ON DELETE CASCADE).
  lease->Run("DELETE FROM push_notifications WHERE expires_at <= $1", Params().Int(now));
  lease->Run("DELETE FROM push_devices WHERE last_seen < $1", Params().Int(seenBefore));
  // Has to follow the deletion of devices, which may have taken a notification's last deliveries
  // with it. It also catches those left by simultaneous acknowledgements in Take. A notification
  // being queued is not at risk, as it becomes visible only together with its deliveries.
  lease->Run(
      "DELETE FROM push_notifications n WHERE NOT EXISTS (SELECT 1 FROM push_deliveries p WHERE p.notification = n.id)");
  // The exact complement of the counts in RegisterDevice, which take rows later than the window's
  // start. At 10000 with a window of 3600, a row from 6400 goes and one from 6401 still counts.
  lease->Run("DELETE FROM push_registrations WHERE registered_at <= $1",
             Params().Int(now - limits.countingWindowSeconds));
  transaction.Commit();
}

std::unique_ptr<server::PushStore> MakePushStore(Pool& pool) { return std::make_unique<PushStore>(pool); }

}  // namespace kivora::server::pg
