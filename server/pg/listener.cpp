/*
 * Holds a LISTEN connection on a background thread, hands notifications to a callback and
 * reconnects after a loss. The constructor connects on the caller's thread and passes the
 * connection to Run, which alternates between waiting, Deliver and reconnecting through Listen. A
 * pipe carries the stop signal: its read end is watched in each wait, including the connection
 * attempt.
 */
#include "server/pg/listener.hpp"

#include "server/pg/connection.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kivora::server::pg {

namespace {
constexpr int kFirstPauseMs = 100;

void Log(const std::string& line) { std::fprintf(stderr, "postgres listener: %s\n", line.c_str()); }

std::string OneLine(const char* message) {
  std::string line;
  for (const char* c = message; *c; ++c) {
    if (*c != '\t') line += *c == '\n' ? ' ' : *c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}
}  // namespace

Listener::Listener(std::string url, std::vector<std::string> channels, NotifyHandler onNotify,
                   std::function<void()> onReconnect)
    : url_(std::move(url)),
      channels_(std::move(channels)),
      onNotify_(std::move(onNotify)),
      onReconnect_(std::move(onReconnect)) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw Error(std::string("listener: pipe: ") + std::strerror(errno));
  wakeRead_ = ends[0];
  wakeWrite_ = ends[1];
  try {
    // Listen runs before the thread exists, so its failure reaches the caller. The destructor does
    // not run then, hence the closing below.
    thread_ = std::thread(&Listener::Run, this, Listen());
  } catch (...) {
    close(wakeRead_);
    close(wakeWrite_);
    throw;
  }
}

Listener::~Listener() {
  // Nobody reads this byte, so the pipe stays readable for each later wait. The ends are closed
  // only after the join, as the thread still polls them. A handler must not destroy the listener:
  // the thread would join itself.
  const char stop = 's';
  while (write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(wakeRead_);
  close(wakeWrite_);
}

std::unique_ptr<Connection> Listener::Listen() const {
  auto connection = std::make_unique<Connection>(url_, wakeRead_);
  std::string sql;
  for (const std::string& channel : channels_) sql += "LISTEN " + connection->QuoteIdentifier(channel) + ";";
  connection->Exec(sql);
  return connection;
}

bool Listener::Deliver(Connection& connection) {
  PGconn* handle = connection.Handle();
  if (!PQconsumeInput(handle)) return false;
  while (PGnotify* notification = PQnotifies(handle)) {
    const std::string channel = notification->relname;
    // Both strings are copied and the notification freed before the handler runs, so an exception
    // from it leaks nothing.
    const std::string payload = notification->extra;
    PQfreemem(notification);
    try {
      onNotify_(channel, payload);
    } catch (const std::exception& error) {
      Log("a notification on " + channel + " failed: " + error.what());
    }
  }
  return PQstatus(handle) == CONNECTION_OK;
}

// True only when the time ran out; Pause(0) just asks whether a stop is pending.
bool Listener::Pause(int ms) const {
  pollfd wake{wakeRead_, POLLIN, 0};
  int ready;
  while ((ready = poll(&wake, 1, ms)) < 0 && errno == EINTR) {
  }
  return ready == 0;
}

void Listener::Run(std::unique_ptr<Connection> connection) {
  for (;;) {
    // Notifications may have come in with the answer to LISTEN.
    bool listening = Deliver(*connection);
    while (listening) {
      pollfd watched[2] = {{PQsocket(connection->Handle()), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        Log(std::string("poll: ") + std::strerror(errno));
        listening = false;
        break;
      }
      if (watched[1].revents != 0) return;
      if (watched[0].revents != 0) listening = Deliver(*connection);
    }
    Log("connection lost (" + OneLine(PQerrorMessage(connection->Handle())) + "), connecting again");
    connection.reset();

    int pauseMs = kFirstPauseMs;
    bool reported = false;
    while (!connection) {
      if (!Pause(pauseMs)) return;
      try {
        connection = Listen();
      } catch (const std::exception& error) {
        // A stop also makes Listen throw; leaving here keeps that out of the log.
        if (!Pause(0)) return;
        if (!reported) Log(std::string(error.what()) + "; trying again");
        reported = true;
        // Pauses run 100, 200, 400 up to 3200, then stay at 5000 ms.
        pauseMs = std::min(pauseMs * 2, kMaxPauseMs);
      }
    }
    Log("listening again");
    try {
      // Called after LISTEN took effect but before the next Deliver, so the caller drops stale
      // data before newer notifications arrive.
      onReconnect_();
    } catch (const std::exception& error) {
      Log(std::string("the handler of a reconnection failed: ") + error.what());
    }
  }
}

}  // namespace kivora::server::pg
