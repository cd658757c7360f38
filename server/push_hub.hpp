#pragma once

#include "server/client_hang_up.hpp"
#include "server/http_limits.hpp"
#include "server/storage.hpp"
#include "server/unix_clock.hpp"
#include "wire/push.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivora::server {

// How often the hub looks for new notifications on a storage that tells it of them: only in case
// a signal is lost, since the feed's reconnects already make the hub look.
inline constexpr std::chrono::milliseconds kHeardCheckInterval{5000};

struct PushSettings {
  // The push applications this server accepts devices of; `serve --push-app-id` replaces the
  // demo's. Lowercase.
  std::vector<std::string> appIds{wire::kDemoPushAppId};
  PushRegistrationLimits registrations;
  // A device not seen (registered, tagged or polling) for this long is removed.
  std::int64_t deviceLifetimeSeconds = 90 * 24 * 60 * 60;
  // While polls wait, the database is looked at this often for notifications queued by
  // another process (`admin send-push`) or another instance on the same database. Where the
  // storage hears of queued notifications (its change feed), the hub looks as soon as it is told
  // and only every kHeardCheckInterval besides.
  std::chrono::milliseconds checkInterval{250};
  // Expired notifications, forgotten devices and old registration counts are removed this often.
  std::chrono::milliseconds sweepInterval{10 * 60 * 1000};
  // Polls held waiting at once, in all and from one client address. A poll past either is
  // taken and the oldest waiting one (of that address, else of all) is answered with nothing
  // at once: its device polls again and loses nothing, and held polls never take the
  // connections a patient's other requests need. 0: half of HttpLimits::maxConnections, and
  // half of maxConnectionsPerAddress (HttpServer works them out).
  std::size_t maxWaitingPolls = 0;
  std::size_t maxWaitingPollsPerAddress = 0;
};

// `push` with its poll budget worked out from the connection caps where it is left 0.
PushSettings WithPollBudget(PushSettings push, const HttpLimits& http);

// The polls that are waiting for notifications, on one thread of the hub's own.
//
// Notifications are queued by another process (`kivora-server admin send-push`) or another
// instance on the same database, so nothing in this process hears of them: the hub looks. While
// any poll waits, it reads the highest notification id every `checkInterval` (one indexed
// read); only when that rose does it ask which devices have something new, and hands those of
// its waiting devices their notifications. With no poll waiting it reads nothing. Where the
// database signals a queued notification (PostgreSQL's NOTIFY, through the storage's change
// feed) the hub looks as soon as the signal comes; SQLite has no signal across processes, and
// there a quarter second of delay is nothing to a patient.
//
// A waiting poll is an entry in a map, not a thread: its answer is a callback that hands the
// reply back to the HTTP engine, so thousands of devices can wait at once.
class PushHub {
 public:
  // Called once with what the poll answers: the notifications, or none (deadline, replaced by
  // another poll of the same device, shutdown).
  using Answer = std::function<void(std::vector<PushNotification>)>;

  PushHub(Storage& storage, UnixClock now, PushSettings settings,
          std::function<void(const std::string&)> notice);
  ~PushHub();
  PushHub(const PushHub&) = delete;
  PushHub& operator=(const PushHub&) = delete;

  void Start();
  // Answers every waiting poll with nothing and every later one at once.
  void Stop();

  // Waits for notifications of the device after `ack` until `deadline`. `seen` is a
  // notification id read before the caller found nothing pending, so that a notification
  // queued since is not missed. A poll of the same device already waiting is answered with
  // nothing at once, and so is the oldest one when the budget is full (PushSettings). When
  // `hangUp` signals, the poll is answered with nothing then (its client has gone).
  void Wait(const std::string& appId, const std::string& deviceId, const std::string& clientAddress,
            std::int64_t ack, std::int64_t seen, std::chrono::steady_clock::time_point deadline,
            std::shared_ptr<ClientHangUp> hangUp, Answer answer);

  std::size_t Waiting() const;

 private:
  struct Waiter {
    std::string appId;
    std::string deviceId;
    std::int64_t ack = 0;
    std::int64_t seen = 0;  // notifications up to this id have been looked for
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t ticket = 0;
    std::string clientAddress;
    std::shared_ptr<ClientHangUp> hangUp;
    Answer answer;
  };
  // A waiter taken out of the maps, to be answered once the lock is let go.
  struct Released {
    Answer answer;
    std::shared_ptr<ClientHangUp> hangUp;
  };

  // Under the lock: takes a waiter out of every map.
  Released Release(std::map<std::string, Waiter>::iterator waiter);
  // Answers the poll of that ticket with nothing, if it still waits: its client hung up.
  void Drop(const std::string& key, std::uint64_t ticket);
  // Out of the lock.
  static void AnswerNothing(Released& waiter);

  void Run();
  void AnswerExpired();
  void LookForNew();
  void Sweep();
  void Notice(const std::string& text);

  Storage& storage_;
  UnixClock now_;
  const PushSettings settings_;
  const std::size_t maxWaiting_;
  const std::size_t maxWaitingPerAddress_;
  std::function<void(const std::string&)> notice_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Waiter> waiters_;  // by app id and device id
  std::map<std::uint64_t, std::string> byAge_;  // ticket → key, oldest first
  std::map<std::string, std::map<std::uint64_t, std::string>> byAddress_;  // the same by client address
  std::uint64_t nextTicket_ = 0;
  bool firstWaiter_ = false;
  bool queuedElsewhere_ = false;  // the change feed told of a new notification
  bool stopping_ = false;
  std::thread thread_;
  ChangeFeed::Subscription subscription_;  // ends before the rest goes
};

}  // namespace kivora::server
