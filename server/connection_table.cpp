#include "server/connection_table.hpp"

#include <vector>

namespace kivora::server {

ConnectionTable::ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress,
                                 Clock::duration quietTime)
    : maxConnections_(maxConnections), maxPerAddress_(maxPerAddress), quietTime_(quietTime) {}

ConnectionTable::~ConnectionTable() = default;

void ConnectionTable::Unlist(Entry& entry) {
  if (!entry.listed) return;
  ListOf(entry.state).erase(entry.position);
  entry.listed = false;
  if (--perAddress_[entry.address] == 0) perAddress_.erase(entry.address);
  --open_;
}

void ConnectionTable::Move(Entry& entry, State state) {
  if (!entry.listed || entry.state == state) return;
  auto& from = ListOf(entry.state);
  auto& to = ListOf(state);
  to.splice(to.end(), from, entry.position);
  entry.state = state;
  entry.since = Clock::now();
}

bool ConnectionTable::Admit(Ticket& ticket, const std::string& address,
                            std::function<void()> evict) {
  std::function<void()> victimEvict;
  {
    std::lock_guard lock(mutex_);
    auto count = perAddress_.find(address);
    if (count != perAddress_.end() && count->second >= maxPerAddress_) return false;
    const auto now = Clock::now();
    if (open_ >= maxConnections_) {
      Entry* victim = nullptr;
      for (State state : {State::Idle, State::ReadingHead, State::ReadingBody}) {
        auto& list = ListOf(state);
        if (!list.empty() && now - list.front()->since >= quietTime_) {
          victim = list.front();
          break;
        }
      }
      if (!victim) return false;
      // The victim leaves the table now, so its slot is free before its socket closes.
      Unlist(*victim);
      victimEvict = victim->evict;
    }
    Entry& entry = ticket.entry_;
    entry.address = address;
    entry.state = State::Idle;
    entry.since = now;
    entry.evict = std::move(evict);
    auto& idle = ListOf(State::Idle);
    entry.position = idle.insert(idle.end(), &entry);
    entry.listed = true;
    ++perAddress_[address];
    ++open_;
    ticket.table_ = this;
  }
  if (victimEvict) victimEvict();
  return true;
}

void ConnectionTable::EvictAll() {
  std::vector<std::function<void()>> evicts;
  {
    std::lock_guard lock(mutex_);
    for (auto& list : lists_) {
      for (Entry* entry : list) evicts.push_back(entry->evict);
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
