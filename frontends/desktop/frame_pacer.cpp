/*
 * The shortest wait that an input asks for bounds the sleep, the inputs then decide whether a
 * frame runs, and each frame run pays off one owed frame, the only state kept between calls.
 */
#include "frontends/desktop/frame_pacer.hpp"

#include <algorithm>
#include <cmath>

namespace kivora::frontends {

namespace {

// Rounded up so the wait does not end before the moment: 0.0123 s gives 13 ms, an overdue -0.5 s
// gives 0.
int CeilMs(double seconds) { return std::max(0, static_cast<int>(std::ceil(seconds * 1000))); }

}  // namespace

int FramePacer::SleepMs(const PacingInput& input) const {
  int timeoutMs = -1;
  auto bound = [&timeoutMs](int ms) { timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms); };
  if (extraFrames_ > 0 || input.inputQueued || input.frameWaiter || input.rendererBusy || input.drawingChanged)
    bound(0);
  if (input.untilTimer) bound(CeilMs(*input.untilTimer));
  // Polled while a task waits on a request or transfers run: their completion wakes no event.
  if (input.requestWaiter) bound(16);
  if (input.inFlight) bound(10);
  if (input.background) bound(kBackgroundPollMs);
  if (input.untilPush) bound(CeilMs(*input.untilPush));
  if (input.untilCapture) bound(CeilMs(*input.untilCapture));
  return timeoutMs;
}

bool FramePacer::FrameNeeded(const PacingInput& input, bool woke) const {
  bool due = (input.untilTimer && *input.untilTimer <= 0) ||
             (input.untilCapture && *input.untilCapture <= 0) || (input.untilPush && *input.untilPush <= 0);
  // A background poll alone runs no frame, so background is absent here.
  return woke || due || extraFrames_ > 0 || input.inFlight || input.inputQueued || input.frameWaiter ||
         input.requestWaiter || input.rendererBusy || input.drawingChanged;
}

void FramePacer::FrameRan(bool woke) {
  // The event's own frame uses one of the two: 2 becomes 1, leaving one more.
  if (woke) extraFrames_ = std::max(extraFrames_, 2);
  if (extraFrames_ > 0) --extraFrames_;
}

}  // namespace kivora::frontends
