#pragma once

#include <chrono>

namespace kivora::frontends {

// When the program started: taken while its statics are made, before main. Code in a module
// loaded later has statics of its own, made at its load; it adopts the program's time instead.
std::chrono::steady_clock::time_point ProgramStart();
void AdoptProgramStart(std::chrono::steady_clock::time_point start);

// With KIVORA_REPORT_START set, tells once on stderr how long the start took until the app first
// had nothing left to wait for from the backend (every request answered and taken in), and how
// much of that time a request was in flight, for the start benchmark:
//   "kivora: start settled after 48.2 ms, 31.0 ms of it with a request in flight"
// Counted from the program's start (before main); a start that makes no request reports nothing.
class StartReport {
 public:
  StartReport();
  // False once reported, and always without KIVORA_REPORT_START: the frame loop then skips it.
  bool Watching() const { return enabled_ && !done_; }
  // After every frame while watching: how many requests are in flight and whether a task awaits one.
  void AfterFrame(int inFlight, bool awaited);

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool done_ = false;
  bool sawRequest_ = false;
  bool wasInFlight_ = false;
  Clock::time_point last_;
  Clock::duration inFlightTime_{};
};

}  // namespace kivora::frontends
