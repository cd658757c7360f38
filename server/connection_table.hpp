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
//
// A trusted proxy's connections carry the requests of many clients, one after another. Between
// requests they sit in the proxy's pool, which has no cap of its own; while one carries a
// request it counts under that request's client address, as the client's own connection would.
class ConnectionTable {
 public:
  // Idle: waiting for a request (a new connection starts so). Waiting: a client's own
  // connection whose request is held until something happens (a push poll); closing it costs the
  // client nothing it cannot ask for again. Within an address, connections are given up in this
  // order; Busy never.
  enum class State { Idle, ReadingHead, ReadingBody, Waiting, Busy };
  // Who is at the other end: a client, or a trusted proxy forwarding for clients.
  enum class Origin { Client, Proxy };

  ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress);
  ~ConnectionTable();

  class Ticket;
  // Admits a connection from `address`, or refuses it (false) when the address has its share;
  // a proxy's connections always have room in its pool. When the table is full, room is made at
  // the address that holds the most connections: a flood from a few addresses then only ever
  // displaces its own connections, never those of a patient with one or two. If the newcomer's
  // own address holds that many, it displaces one of its own. The one given up is the longest
  // idle, else the one longest reading a request head, else a body, else the longest held poll
  // (its `evict` is called);
  // when that address has only requests being answered, the newcomer is refused. A proxy's pool
  // gives up only idle connections (the proxy opens another when it needs one): one reading a
  // head is a patient's request on its way.
  bool Admit(Ticket& ticket, const std::string& address, Origin origin, std::function<void()> evict);
  // Calls every connection's evict, for shutting down.
  void EvictAll();
  // Calls the evict of every connection in `state` (the idle ones, as a stop begins).
  void EvictIn(State state);

  std::size_t Open() const;
  // Open connections in `state`, every address and pool together.
  std::size_t Count(State state) const;

 private:
  struct Peer;
  struct Entry {
    Peer* peer = nullptr;
    State state = State::Idle;
    std::function<void()> evict;
    std::list<Entry*>::iterator position;
    // The proxy whose pool the connection returns to when idle; empty for a client's own.
    std::string proxy;
  };
  struct Peer {
    std::string address;
    bool pool = false;  // a trusted proxy's connections between requests
    std::size_t open = 0;
    std::list<Entry*> lists[5];  // by state, longest in it first
  };
  using Load = std::pair<std::size_t, Peer*>;  // open connections, peer

  Peer& PeerOf(const std::string& address, bool pool);
  Entry* VictimAt(Peer& peer);
  void Attach(Entry& entry, Peer& peer, State state);
  void Detach(Entry& entry);
  void Unlist(Entry& entry);
  void Move(Entry& entry, State state);
  bool Lend(Entry& entry, const std::string& address);
  // Calls, after the lock is let go, the evict of every connection in a state `chosen` accepts.
  void EvictWhere(const std::function<bool(State)>& chosen);

  const std::size_t maxConnections_;
  const std::size_t maxPerAddress_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Peer> peers_;  // client addresses
  std::unordered_map<std::string, Peer> pools_;  // trusted proxies' addresses
  std::set<Load> loads_;                         // every peer and pool, lightest first
  std::size_t open_ = 0;

 public:
  // A connection's place in the table; it leaves the table when the ticket is destroyed.
  class Ticket {
   public:
    Ticket() = default;
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    // A proxy's connection set Idle returns to the proxy's pool.
    void Set(State state);
    // Counts a proxy's connection under the client address of the request it now carries, until
    // it is set Idle; false, and nothing changes, when that address has its share already. A
    // client's own connection is counted under its address from the start: always true.
    bool CountFor(const std::string& clientAddress);

   private:
    friend class ConnectionTable;
    ConnectionTable* table_ = nullptr;
    Entry entry_;
  };
};

}  // namespace kivora::server
