#pragma once

#include <atomic>
#include <cstddef>

namespace kivora::server {

// The request bodies the whole server holds at once, across every connection. A body is
// counted at its declared length (or its route's cap when it comes chunked) before its first
// byte is read, and until its route has answered, so a crowd of clients that send heads and
// never finish their bodies cannot hold more than the budget between them.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t totalBytes) : total_(totalBytes) {}

  // Bytes taken from the budget; given back when it goes.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { Release(); }
    void Release();

   private:
    friend class BodyBudget;
    Reservation(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // Whether `bytes` more fit; `out` holds them when they did.
  bool Reserve(std::size_t bytes, Reservation& out);
  std::size_t InUse() const { return used_.load(); }

 private:
  void GiveBack(std::size_t bytes);

  const std::size_t total_;
  std::atomic<std::size_t> used_{0};
  // The most held since memory was last handed back to the system.
  std::atomic<std::size_t> peak_{0};
};

}  // namespace kivora::server
