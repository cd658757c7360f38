#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kivora::server {

// Every open connection, by what it is doing, so that the front can cap connections in all and
// per client address, and make room by closing the connections that cost a patient least.
class ConnectionTable {
public:
  using Clock = std::chrono::steady_clock;
  // Idle: waiting for a request (a new connection starts so). The states are listed in the
  // order in which their connections are given up to make room.
  enum class State { Idle, ReadingHead, ReadingBody, Busy };

  // A connection is only given up once it has been in its state for `quietTime`: a fresh
  // connection or a kept-alive one between two requests may hold a request not yet read, and
  // a patient's request head arrives at once, while a slow client's takes seconds.
  ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress,
                  Clock::duration quietTime = std::chrono::seconds(1));
  ~ConnectionTable();

  class Ticket;
  // Admits a connection from `address`. When the table is full, the connection longest idle
  // is evicted (its `evict` is called), else the one longest reading a request head, else the
  // one longest reading a body, provided it has been so for the quiet time. When none can go,
  // or the address has its share, the new one is refused (false).
  bool Admit(Ticket& ticket, const std::string& address, std::function<void()> evict);
  // Calls every connection's evict, for shutting down.
  void EvictAll();

  std::size_t Open() const;

private:
  struct Entry {
    std::string address;
    State state = State::Idle;
    Clock::time_point since;
    std::function<void()> evict;
    std::list<Entry*>::iterator position;
    bool listed = false;
  };
  std::list<Entry*>& ListOf(State state) { return lists_[static_cast<int>(state)]; }
  void Unlist(Entry& entry);
  void Move(Entry& entry, State state);

  const std::size_t maxConnections_;
  const std::size_t maxPerAddress_;
  const Clock::duration quietTime_;
  mutable std::mutex mutex_;
  std::list<Entry*> lists_[4];  // by state, longest in it first
  std::unordered_map<std::string, std::size_t> perAddress_;
  std::size_t open_ = 0;

public:
  // A connection's place in the table; it leaves the table when the ticket is destroyed.
  class Ticket {
  public:
    Ticket() = default;
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    void Set(State state);

  private:
    friend class ConnectionTable;
    ConnectionTable* table_ = nullptr;
    Entry entry_;
  };
};

}  // namespace kivora::server
