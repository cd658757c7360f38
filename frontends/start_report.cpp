/*
 * Measures the time from the making of the program's statics until a frame finds no request in
 * flight and none awaited, after an earlier frame had found one. Its figures are as coarse as the
 * frames, since AfterFrame is the one place that samples the clock.
 */
#include "frontends/start_report.hpp"

#include <cstdio>
#include <cstdlib>

namespace kivora::frontends {
namespace {

// Set while the program's statics are made, before main runs.
std::chrono::steady_clock::time_point programStart = std::chrono::steady_clock::now();

double Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

std::chrono::steady_clock::time_point ProgramStart() { return programStart; }

void AdoptProgramStart(std::chrono::steady_clock::time_point start) { programStart = start; }

StartReport::StartReport() : enabled_(std::getenv("KIVORA_REPORT_START") != nullptr), last_(Clock::now()) {}

void StartReport::AfterFrame(int inFlight, bool awaited) {
  if (!Watching()) return;
  const auto now = Clock::now();
  // The whole interval counts by the state seen at its beginning: samples at 10 ms (one in flight)
  // and 26 ms (none) add 16 ms.
  if (wasInFlight_) inFlightTime_ += now - last_;
  last_ = now;
  wasInFlight_ = inFlight > 0;
  if (inFlight > 0 || awaited) {
    sawRequest_ = true;
  } else if (sawRequest_) {
    done_ = true;
    std::fprintf(stderr, "kivora: start settled after %.1f ms, %.1f ms of it with a request in flight\n",
                 Milliseconds(now - programStart), Milliseconds(inFlightTime_));
  }
}

}  // namespace kivora::frontends
