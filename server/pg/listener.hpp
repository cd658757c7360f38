#pragma once
// LISTEN on a few channels over a connection of its own, on a thread of its own, so that every
// instance on one database hears what another changed.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kivora::server::pg {

class Connection;

class Listener {
 public:
  using NotifyHandler = std::function<void(const std::string& channel, const std::string& payload)>;

  // Connects and listens before it returns (throws Error when it cannot), so every NOTIFY
  // committed after construction is heard or followed by onReconnect(). Both handlers run on the
  // listener's thread. When the connection is lost the listener connects again, pausing up to
  // kMaxPause between attempts, and calls onReconnect() once it listens again: notifications
  // sent meanwhile are lost, so the caller drops what it cached from them.
  Listener(std::string url, std::vector<std::string> channels, NotifyHandler onNotify,
           std::function<void()> onReconnect);
  // Stops at once, also in the middle of a connection attempt or a pause, and joins the thread.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  static constexpr int kMaxPauseMs = 5'000;

 private:
  std::unique_ptr<Connection> Listen() const;
  void Run(std::unique_ptr<Connection> connection);
  // Delivers what arrived; false when the connection is lost.
  bool Deliver(Connection& connection);
  // Sleeps up to `ms`; false when the listener is stopping.
  bool Pause(int ms) const;

  const std::string url_;
  const std::vector<std::string> channels_;
  const NotifyHandler onNotify_;
  const std::function<void()> onReconnect_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;
};

}  // namespace kivora::server::pg
