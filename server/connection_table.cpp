#include "server/connection_table.hpp"

#include <vector>

namespace kivora::server {

ConnectionTable::ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress)
    : maxConnections_(maxConnections), maxPerAddress_(maxPerAddress) {}

ConnectionTable::~ConnectionTable() = default;

ConnectionTable::Entry* ConnectionTable::VictimAt(Peer& peer) {
  for (State state : {State::Idle, State::ReadingHead, State::ReadingBody}) {
    auto& list = peer.lists[static_cast<int>(state)];
    if (!list.empty()) return list.front();
  }
  return nullptr;
}

void ConnectionTable::Unlist(Entry& entry) {
  Peer* peer = entry.peer;
  if (!peer) return;
  peer->lists[static_cast<int>(entry.state)].erase(entry.position);
  entry.peer = nullptr;
  loads_.erase({peer->open, peer});
  --open_;
  if (--peer->open == 0) {
    peers_.erase(peer->address);
  } else {
    loads_.insert({peer->open, peer});
  }
}

void ConnectionTable::Move(Entry& entry, State state) {
  if (!entry.peer || entry.state == state) return;
  auto& from = entry.peer->lists[static_cast<int>(entry.state)];
  auto& to = entry.peer->lists[static_cast<int>(state)];
  to.splice(to.end(), from, entry.position);
  entry.state = state;
}

bool ConnectionTable::Admit(Ticket& ticket, const std::string& address, std::function<void()> evict) {
  std::function<void()> victimEvict;
  {
    std::lock_guard lock(mutex_);
    auto known = peers_.find(address);
    const std::size_t own = known == peers_.end() ? 0 : known->second.open;
    if (own >= maxPerAddress_) return false;
    if (open_ >= maxConnections_) {
      // The heaviest address gives up a connection, unless the newcomer's own is as heavy.
      Peer* heaviest = loads_.empty() ? nullptr : loads_.rbegin()->second;
      Peer* giver = heaviest && heaviest->open > own ? heaviest
                    : known == peers_.end()          ? nullptr
                                                     : &known->second;
      Entry* victim = giver ? VictimAt(*giver) : nullptr;
      if (!victim) return false;
      // The victim leaves the table now, so its slot is free before its socket closes.
      victimEvict = victim->evict;
      Unlist(*victim);
    }
    Peer& peer = peers_[address];
    if (peer.open == 0) {
      peer.address = address;
    } else {
      loads_.erase({peer.open, &peer});
    }
    ++peer.open;
    loads_.insert({peer.open, &peer});
    ++open_;
    Entry& entry = ticket.entry_;
    entry.peer = &peer;
    entry.state = State::Idle;
    entry.evict = std::move(evict);
    auto& idle = peer.lists[static_cast<int>(State::Idle)];
    entry.position = idle.insert(idle.end(), &entry);
    ticket.table_ = this;
  }
  if (victimEvict) victimEvict();
  return true;
}

void ConnectionTable::EvictAll() {
  std::vector<std::function<void()>> evicts;
  {
    std::lock_guard lock(mutex_);
    for (auto& [address, peer] : peers_) {
      for (auto& list : peer.lists) {
        for (Entry* entry : list) evicts.push_back(entry->evict);
      }
    }
  }
  for (auto& evict : evicts) evict();
}

std::size_t ConnectionTable::Open() const {
  std::lock_guard lock(mutex_);
  return open_;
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

}  // namespace kivora::server
