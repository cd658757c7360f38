#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace kivora::server {

// Every open connection, by client address and by what it is doing, so that the front can cap
// connections in all and per address, and make room by closing the connections that cost a
// patient least.
class ConnectionTable {
 public:
  // Idle: waiting for a request (a new connection starts so). Within an address, connections
  // are given up in this order.
  enum class State { Idle, ReadingHead, ReadingBody, Busy };

  ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress);
  ~ConnectionTable();

  class Ticket;
  // Admits a connection from `address`, or refuses it (false) when the address has its share.
  // When the table is full, room is made at the address that holds the most connections: a
  // flood from a few addresses then only ever displaces its own connections, never those of
  // a patient with one or two. If the newcomer's own address holds that many, it displaces
  // one of its own. The one given up is the longest idle, else the one longest reading a
  // request head, else a body (its `evict` is called); when that address has only requests
  // being answered, the newcomer is refused.
  bool Admit(Ticket& ticket, const std::string& address, std::function<void()> evict);
  // Calls every connection's evict, for shutting down.
  void EvictAll();

  std::size_t Open() const;

 private:
  struct Peer;
  struct Entry {
    Peer* peer = nullptr;
    State state = State::Idle;
    std::function<void()> evict;
    std::list<Entry*>::iterator position;
  };
  struct Peer {
    std::string address;
    std::size_t open = 0;
    std::list<Entry*> lists[4];  // by state, longest in it first
  };
  using Load = std::pair<std::size_t, Peer*>;  // open connections, peer

  Entry* VictimAt(Peer& peer);
  void Unlist(Entry& entry);
  void Move(Entry& entry, State state);

  const std::size_t maxConnections_;
  const std::size_t maxPerAddress_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Peer> peers_;
  std::set<Load> loads_;  // every peer, lightest first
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
