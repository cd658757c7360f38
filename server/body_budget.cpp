#include "server/body_budget.hpp"

#include <malloc.h>

#include <utility>

namespace kivora::server {
namespace {

// After bodies of this much in all were held at once, the allocator is asked to hand its
// free memory back once none is held: glibc keeps freed blocks of a burst for reuse otherwise.
constexpr std::size_t kTrimAfterPeak = 8u << 20;

}  // namespace

BodyBudget::Reservation& BodyBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = other.bytes_;
  }
  return *this;
}

void BodyBudget::Reservation::Release() {
  if (auto* budget = std::exchange(budget_, nullptr)) budget->GiveBack(bytes_);
}

bool BodyBudget::Reserve(std::size_t bytes, Reservation& out) {
  std::size_t used = used_.load();
  do {
    if (bytes > total_ || used > total_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  std::size_t now = used + bytes;
  std::size_t peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
  out = Reservation(this, bytes);
  return true;
}

void BodyBudget::GiveBack(std::size_t bytes) {
  if (used_.fetch_sub(bytes) != bytes) return;
  // The last body of a burst is gone.
  if (peak_.load() >= kTrimAfterPeak && peak_.exchange(0) >= kTrimAfterPeak) malloc_trim(0);
}

}  // namespace kivora::server
