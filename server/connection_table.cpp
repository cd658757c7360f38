/*
 * Keeps the open connections grouped into peers, one per client address or proxy pool, with a list
 * per state in each, and picks one to close when room is needed. Admit enters a ticket's entry,
 * Set and CountFor move it between lists and peers, and the ticket's destructor takes it out.
 * loads_ orders the peers by open connections and must change together with their counts. The
 * public methods and the tickets take mutex_; the private helpers that touch the lists expect it
 * held, and evict callbacks run after it is released.
 */
#include "server/connection_table.hpp"

#include <iterator>
#include <vector>

namespace kivora::server {

ConnectionTable::ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress)
    : maxConnections_(maxConnections), maxPerAddress_(maxPerAddress) {}

ConnectionTable::~ConnectionTable() = default;

// A new map entry has open 0 and gets its address and kind here; callers attach to it at once, or
// the empty peer would stay in the map. The reference stays valid when the map rehashes, which
// lets entries and loads_ hold Peer pointers.
ConnectionTable::Peer& ConnectionTable::PeerOf(const std::string& address, bool pool) {
  Peer& peer = (pool ? pools_ : peers_)[address];
  if (peer.open == 0) {
    peer.address = address;
    peer.pool = pool;
  }
  return peer;
}

ConnectionTable::Entry* ConnectionTable::VictimAt(Peer& peer) {
  for (State state : {State::Idle, State::ReadingHead, State::ReadingBody, State::Waiting}) {
    auto& list = peer.lists[static_cast<int>(state)];
    if (!list.empty()) return list.front();
    if (peer.pool) break;
  }
  return nullptr;
}

void ConnectionTable::Attach(Entry& entry, Peer& peer, State state) {
  // loads_ is keyed by the count, so the old pair goes before the count changes: from 2 to 3, {2,
  // peer} is erased and {3, peer} inserted. A new peer has no pair yet.
  if (peer.open > 0) loads_.erase({peer.open, &peer});
  ++peer.open;
  loads_.insert({peer.open, &peer});
  auto& list = peer.lists[static_cast<int>(state)];
  entry.peer = &peer;
  entry.state = state;
  entry.position = list.insert(list.end(), &entry);
}

void ConnectionTable::Detach(Entry& entry) {
  Peer* peer = entry.peer;
  peer->lists[static_cast<int>(entry.state)].erase(entry.position);
  entry.peer = nullptr;
  loads_.erase({peer->open, peer});
  if (--peer->open == 0) {
    (peer->pool ? pools_ : peers_).erase(peer->address);
  } else {
    loads_.insert({peer->open, peer});
  }
}

void ConnectionTable::Unlist(Entry& entry) {
  // An evicted entry has no peer any more, so its ticket's destructor does not lower open_ a
  // second time.
  if (!entry.peer) return;
  Detach(entry);
  --open_;
}

void ConnectionTable::Move(Entry& entry, State state) {
  if (!entry.peer) return;
  if (state == State::Idle && !entry.proxy.empty() && !entry.peer->pool) {
    Detach(entry);
    Attach(entry, PeerOf(entry.proxy, true), State::Idle);
    return;
  }
  if (entry.state == state) return;
  auto& from = entry.peer->lists[static_cast<int>(entry.state)];
  auto& to = entry.peer->lists[static_cast<int>(state)];
  // splice keeps entry.position valid, and appending keeps the longest in the state at the front,
  // where VictimAt looks.
  to.splice(to.end(), from, entry.position);
  entry.state = state;
}

bool ConnectionTable::Lend(Entry& entry, const std::string& address) {
  // Closed to make room already, or counted under a client address from the start.
  if (!entry.peer || !entry.peer->pool) return true;
  auto known = peers_.find(address);
  // Checked before Detach, so a refusal leaves the connection in its pool.
  if (known != peers_.end() && known->second.open >= maxPerAddress_) return false;
  const State state = entry.state;
  Detach(entry);
  Attach(entry, PeerOf(address, false), state);
  return true;
}

bool ConnectionTable::Admit(Ticket& ticket, const std::string& address, Origin origin,
                            std::function<void()> evict) {
  const bool pool = origin == Origin::Proxy;
  std::function<void()> victimEvict;
  {
    std::lock_guard lock(mutex_);
    auto& peers = pool ? pools_ : peers_;
    auto known = peers.find(address);
    const std::size_t own = known == peers.end() ? 0 : known->second.open;
    if (!pool && own >= maxPerAddress_) return false;
    if (open_ >= maxConnections_) {
      // The heaviest address gives up a connection, unless the newcomer's own is as heavy.
      Peer* heaviest = loads_.empty() ? nullptr : loads_.rbegin()->second;
      // In a full table with 3 connections at A and 1 at B, a newcomer from B displaces one of
      // A's, since 3 > 1; with 2 at each, B gives up its own.
      Peer* giver = heaviest && heaviest->open > own ? heaviest
                    : known == peers.end()           ? nullptr
                                                     : &known->second;
      Entry* victim = giver ? VictimAt(*giver) : nullptr;
      if (!victim) return false;
      // The victim leaves the table now, so its slot is free before its socket closes.
      victimEvict = victim->evict;
      Unlist(*victim);
    }
    Entry& entry = ticket.entry_;
    entry.evict = std::move(evict);
    entry.proxy = pool ? address : std::string();
    Attach(entry, PeerOf(address, pool), State::Idle);
    ++open_;
    // Set only on success, so a refused ticket's methods and destructor do nothing.
    ticket.table_ = this;
  }
  if (victimEvict) victimEvict();
  return true;
}

void ConnectionTable::EvictWhere(const std::function<bool(State)>& chosen) {
  std::vector<std::function<void()>> evicts;
  {
    std::lock_guard lock(mutex_);
    for (auto* peers : {&peers_, &pools_}) {
      for (auto& [address, peer] : *peers) {
        for (int state = 0; state < static_cast<int>(std::size(peer.lists)); ++state) {
          if (!chosen(static_cast<State>(state))) continue;
          for (Entry* entry : peer.lists[state]) evicts.push_back(entry->evict);
        }
      }
    }
  }
  // The evicts are copied under the lock and called without it, since one that destroys a ticket
  // would lock mutex_ again.
  for (auto& evict : evicts) evict();
}

void ConnectionTable::EvictAll() {
  EvictWhere([](State) { return true; });
}

void ConnectionTable::EvictIn(State state) {
  EvictWhere([state](State listed) { return listed == state; });
}

std::size_t ConnectionTable::Open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t ConnectionTable::Count(State state) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto* peers : {&peers_, &pools_}) {
    for (const auto& entry : *peers) count += entry.second.lists[static_cast<int>(state)].size();
  }
  return count;
}

ConnectionTable::Ticket::~Ticket() {
  if (!table_) return;
  std::lock_guard lock(table_->mutex_);
  table_->Unlist(entry_);
}

void ConnectionTable::Ticket::Set(State state) {
  if (!table_) return;
  std::lock_guard lock(table_->mutex_);
  table_->Move(entry_, state);
}

bool ConnectionTable::Ticket::CountFor(const std::string& clientAddress) {
  if (!table_) return true;
  std::lock_guard lock(table_->mutex_);
  return table_->Lend(entry_, clientAddress);
}

}  // namespace kivora::server
