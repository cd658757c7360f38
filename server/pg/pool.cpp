#include "server/pg/pool.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <random>
#include <thread>

namespace kivora::server::pg {

Pool::Pool(std::string url, int size) : url_(std::move(url)), size_(size < 1 ? 1 : size) {}

Pool::~Pool() = default;

Pool::Lease Pool::Acquire() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    auto connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
  }
  ++open_;
  lock.unlock();
  try {
    return Lease(*this, std::make_unique<Connection>(url_));
  } catch (...) {
    lock.lock();
    --open_;
    returned_.notify_one();
    throw;
  }
}

void Pool::Give(std::unique_ptr<Connection> connection) {
  std::unique_lock lock(mutex_);
  // A connection left inside a transaction (a BEGIN run by hand) would hand that transaction to
  // the next thread; it goes the way of a lost one.
  if (connection->Broken() || PQtransactionStatus(connection->Handle()) != PQTRANS_IDLE) {
    --open_;
    lock.unlock();
    connection.reset();
  } else {
    idle_.push_back(std::move(connection));
  }
  returned_.notify_one();
}

void Pool::PauseBeforeAttempt(int attempt) {
  // Random, so two transactions that failed against each other do not meet again in step.
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<int> micros(1'000, 5'000 * attempt);
  std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
}

Pool::Lease::Lease(Pool& pool, std::unique_ptr<Connection> connection)
    : pool_(&pool), connection_(std::move(connection)) {}

Pool::Lease::Lease(Lease&& other) noexcept : pool_(other.pool_), connection_(std::move(other.connection_)) {}

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Return();
    pool_ = other.pool_;
    connection_ = std::move(other.connection_);
  }
  return *this;
}

Pool::Lease::~Lease() { Return(); }

void Pool::Lease::Return() {
  if (connection_) pool_->Give(std::move(connection_));
}

}  // namespace kivora::server::pg
