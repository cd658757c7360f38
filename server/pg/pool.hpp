#pragma once
// A fixed number of connections to one database, made on demand and shared by the server's
// threads, and transactions run again when PostgreSQL asks for it.

#include "server/pg/connection.hpp"
#include "server/pg/transaction.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace kivora::server::pg {

class Pool {
 public:
  // Connects to nobody yet: the first Acquire() makes the first connection.
  Pool(std::string url, int size);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection lent to one thread; it goes back to the pool when the lease ends, and a lost
  // one is dropped there and made anew when next needed. Must not outlive its pool.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

   private:
    friend class Pool;
    Lease(Pool& pool, std::unique_ptr<Connection> connection);
    void Return();

    Pool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  // Waits while all `size` connections are lent out (a thread that holds one and asks for
  // another with a pool of one waits forever). Throws Error when a new connection fails.
  Lease Acquire();

  // Runs work(Connection&) in a transaction on a leased connection and returns what it
  // returns. A serialization failure or deadlock runs it again, after a short random pause,
  // up to kAttempts times in all; so does a connection found lost at BEGIN, before `work` ran
  // (a pooled connection whose server session ended while it was idle); a connection that
  // cannot be made throws at once. `work` must therefore leave nothing behind outside the
  // database that a second run would repeat.
  template <class Work>
  auto InTransaction(Work work, Isolation isolation = Isolation::ReadCommitted);

  static constexpr int kAttempts = 5;

 private:
  void Give(std::unique_ptr<Connection> connection);
  static void PauseBeforeAttempt(int attempt);

  const std::string url_;
  const int size_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;  // idle, lent out, or being made
};

template <class Work>
auto Pool::InTransaction(Work work, Isolation isolation) {
  for (int attempt = 1;; ++attempt) {
    {
      // A connection that cannot be made is not tried again here: the database is down.
      Lease lease = Acquire();
      bool begun = false;
      try {
        Transaction transaction(*lease, isolation);
        begun = true;
        if constexpr (std::is_void_v<std::invoke_result_t<Work&, Connection&>>) {
          work(*lease);
          transaction.Commit();
          return;
        } else {
          auto result = work(*lease);
          transaction.Commit();
          return result;
        }
      } catch (const Error& error) {
        const bool again = error.Retryable() || (!begun && error.ConnectionLost());
        if (!again || attempt >= kAttempts) throw;
      }
    }
    PauseBeforeAttempt(attempt);
  }
}

}  // namespace kivora::server::pg
