#pragma once
// When the window loop runs a frame. The loop sleeps while nothing can change: until the next
// input event, the next timer, network activity or the screenshot's moment, and not at all while
// something needs the next frame. Decided here without a window, so the rule can be tested.

#include <optional>

namespace kivora::frontends {

// What the loop knows when it decides.
struct PacingInput {
  bool inputQueued = false;    // clicks or keys wait for the next input step
  bool frameWaiter = false;    // a task waits for the next frame
  bool rendererBusy = false;   // the renderer asked for another frame (a field taking the keyboard)
  // The last frame's drawing differed from the one before: what the toolkit settles over frames
  // (a window's size, a scroll) is not there yet, so the next frame runs too.
  bool drawingChanged = false;
  bool requestWaiter = false;  // a task waits on a request
  bool inFlight = false;       // transfers are running
  // Background transfers run (the push client's long-poll) or a notification can be clicked:
  // neither wakes the loop, so it looks every kBackgroundPollMs, running a frame only when
  // something came of it.
  bool background = false;
  std::optional<double> untilPush;     // seconds until the push client has work; <= 0 when it has
  std::optional<double> untilTimer;    // seconds until the earliest timer is due; <= 0 when it is
  std::optional<double> untilCapture;  // seconds until the screenshot is due; <= 0 when it is
};

class FramePacer {
 public:
  static constexpr int kBackgroundPollMs = 100;
  // How long the loop may wait for an event, in milliseconds; -1 for as long as it takes.
  int SleepMs(const PacingInput& input) const;
  // After waiting: whether a frame runs now. `woke` when an event arrived.
  bool FrameNeeded(const PacingInput& input, bool woke) const;
  // The loop ran a frame.
  void FrameRan(bool woke);

 private:
  // Frames owed after an event: ImGui sees a press in one frame and its release in the next. The
  // first frames after start are owed too.
  int extraFrames_ = 2;
};

}  // namespace kivora::frontends
