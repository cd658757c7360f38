// The window loop's pacing: it sleeps until the earliest thing that can change the picture and
// runs a frame only when one is needed, and owes two frames after each event.

#include <gtest/gtest.h>

#include "frontends/desktop/frame_pacer.hpp"

namespace kivora::frontends {
namespace {

// A pacer past the frames it owes at start.
FramePacer Settled() {
  FramePacer pacer;
  pacer.FrameRan(false);
  pacer.FrameRan(false);
  return pacer;
}

PacingInput With(void (*change)(PacingInput&)) {
  PacingInput input;
  change(input);
  return input;
}

TEST(FramePacerTest, SleepsUntilTheEarliestThingThatCanChangeThePicture) {
  const struct {
    const char* what;
    PacingInput input;
    int sleepMs;
    bool frameWithoutEvent;
  } cases[] = {
      {"nothing pending: wait for an event", {}, -1, false},
      {"queued input", With([](PacingInput& i) { i.inputQueued = true; }), 0, true},
      {"a task waits for the next frame", With([](PacingInput& i) { i.frameWaiter = true; }), 0, true},
      {"the renderer is busy", With([](PacingInput& i) { i.rendererBusy = true; }), 0, true},
      // What ImGui settles over frames (a list's size, a scroll) is drawn until it holds still,
      // also while nothing else is pending.
      {"the last frame's drawing changed", With([](PacingInput& i) { i.drawingChanged = true; }), 0, true},
      {"a changed drawing with the long-poll open", With([](PacingInput& i) {
         i.drawingChanged = true;
         i.background = true;
       }),
       0, true},
      {"a changed drawing and a later timer", With([](PacingInput& i) {
         i.drawingChanged = true;
         i.untilTimer = 3;
       }),
       0, true},
      {"a timer in 1.2345 s", With([](PacingInput& i) { i.untilTimer = 1.2345; }), 1235, false},
      {"a timer overdue", With([](PacingInput& i) { i.untilTimer = -0.5; }), 0, true},
      {"a timer due now", With([](PacingInput& i) { i.untilTimer = 0; }), 0, true},
      {"a task waits on a request", With([](PacingInput& i) { i.requestWaiter = true; }), 16, true},
      {"transfers run", With([](PacingInput& i) { i.inFlight = true; }), 10, true},
      {"a request waiter and a later timer", With([](PacingInput& i) {
         i.requestWaiter = true;
         i.untilTimer = 5;
       }),
       16, true},
      {"a timer sooner than the poll", With([](PacingInput& i) {
         i.inFlight = true;
         i.untilTimer = 0.003;
       }),
       3, true},
      {"the screenshot in 2 s", With([](PacingInput& i) { i.untilCapture = 2; }), 2000, false},
      {"the screenshot due", With([](PacingInput& i) { i.untilCapture = -0.01; }), 0, true},
      {"a timer before the screenshot", With([](PacingInput& i) {
         i.untilTimer = 0.25;
         i.untilCapture = 2;
       }),
       250, false},
      // The long-poll and a shown notification wake nothing: the loop looks, but runs no frame
      // unless something came of it.
      {"the long-poll is open", With([](PacingInput& i) { i.background = true; }), 100, false},
      {"the long-poll and a timer sooner", With([](PacingInput& i) {
         i.background = true;
         i.untilTimer = 0.04;
       }),
       40, false},
      {"the push client retries in 2 s", With([](PacingInput& i) { i.untilPush = 2; }), 2000, false},
      {"the push client has work now", With([](PacingInput& i) { i.untilPush = 0; }), 0, true},
  };
  for (const auto& c : cases) {
    FramePacer pacer = Settled();
    EXPECT_EQ(pacer.SleepMs(c.input), c.sleepMs) << c.what;
    EXPECT_EQ(pacer.FrameNeeded(c.input, false), c.frameWithoutEvent) << c.what;
    EXPECT_TRUE(pacer.FrameNeeded(c.input, true)) << c.what << ": an event always runs a frame";
  }
}

TEST(FramePacerTest, OwesTwoFramesAtStartAndAfterEachEvent) {
  PacingInput idle;
  FramePacer pacer;
  // At start: two frames without any event, then sleep.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pacer.SleepMs(idle), 0) << i;
    ASSERT_TRUE(pacer.FrameNeeded(idle, false)) << i;
    pacer.FrameRan(false);
  }
  EXPECT_EQ(pacer.SleepMs(idle), -1);
  EXPECT_FALSE(pacer.FrameNeeded(idle, false));

  // An event's frame, then one more for what ImGui sees a frame later (a button's release).
  pacer.FrameRan(true);
  EXPECT_EQ(pacer.SleepMs(idle), 0);
  EXPECT_TRUE(pacer.FrameNeeded(idle, false));
  pacer.FrameRan(false);
  EXPECT_FALSE(pacer.FrameNeeded(idle, false));

  // Events in a row do not pile up owed frames.
  pacer.FrameRan(true);
  pacer.FrameRan(true);
  pacer.FrameRan(true);
  pacer.FrameRan(false);
  EXPECT_FALSE(pacer.FrameNeeded(idle, false));
}

}  // namespace
}  // namespace kivora::frontends
