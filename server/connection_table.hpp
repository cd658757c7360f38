#pragma once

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
  enum class State { Idle, Reading, Busy };

  ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress);
  ~ConnectionTable();

  class Ticket;
  // Admits a connection from `address`. When the table is full, the oldest idle connection is
  // evicted (its `evict` is called), else the oldest one still reading a request; when none
  // can go, or the address has its share, the new one is refused (false).
  bool Admit(Ticket& ticket, const std::string& address, std::function<void()> evict);
  // Calls every connection's evict, for shutting down.
  void EvictAll();

  std::size_t Open() const;

private:
  struct Entry {
    std::string address;
    State state = State::Idle;
    std::function<void()> evict;
    std::list<Entry*>::iterator position;
    bool listed = false;
  };
  std::list<Entry*>& ListOf(State state) { return lists_[static_cast<int>(state)]; }
  void Unlist(Entry& entry);
  void Move(Entry& entry, State state);

  const std::size_t maxConnections_;
  const std::size_t maxPerAddress_;
  mutable std::mutex mutex_;
  std::list<Entry*> lists_[3];  // by state, oldest first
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
