#pragma once
// Which of the window's events go into the coming frame. Dear ImGui reads a key as a state per
// frame and applies a frame's typed characters before its key presses, so a key pressed and
// released between two frames, or a Backspace followed by a letter, would be lost or reordered if
// every waiting event went into one frame; so would a second click between two frames, as a
// mouse button too is read as a state per frame. Such an event starts the next frame's batch instead,
// and so does typing after a click: the click must focus its field first. While a field is about
// to take the keyboard, typing waits for it whole (keys and characters, in order).

#include <SDL.h>

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace kivora::frontends {

class FrameEvents {
 public:
  // Starts the batch of a frame. `holdKeyboard`: a field is about to take the keyboard, so typing
  // waits until it has.
  void Begin(bool holdKeyboard);
  // Whether `event` belongs to this frame. An event that does not is kept, and every event after
  // it too, so they keep their order.
  bool Take(const SDL_Event& event);
  // The kept events that fit into this frame, oldest first, handed to `handle`; call after Begin
  // and before taking new events.
  template <typename Handle>
  void ReplayKept(Handle&& handle) {
    while (!kept_.empty() && Admit(kept_.front())) {
      SDL_Event event = kept_.front();
      kept_.pop_front();
      handle(event);
    }
  }
  bool HasKept() const { return !kept_.empty(); }

 private:
  bool Admit(const SDL_Event& event);

  // Typing held back for a field that never takes it is not kept forever.
  static constexpr std::size_t kMaxKept = 512;

  std::deque<SDL_Event> kept_;
  bool holdKeyboard_ = false;
  bool closed_ = false;
  bool keyboardTaken_ = false;
  bool keyDownTaken_ = false;
  bool buttonTaken_ = false;
  std::vector<SDL_Scancode> keysChanged_;
  std::vector<Uint8> buttonsChanged_;
};

// The pointer as the replayed events leave it, which ImGui is shown instead of the live pointer:
// the live one runs ahead of events kept for a later frame (a second press already held when the
// first release is replayed would merge the two clicks), and has no position at all while the
// window has neither the pointer's nor the keyboard's focus (a click on an open list would land
// outside it and close it).
class ReplayedPointer {
 public:
  static constexpr int kButtons = 3;  // left, right, middle: the buttons ImGui is told of

  // The frame has been shown the pointer: the events that follow are the next frame's.
  void Begin() {
    changed_.fill(false);
    movedThisFrame_ = false;
  }
  void Handle(const SDL_Event& event);

  // Each button's state for this frame. `liveDown` is the pointer's own state now: a button the
  // events leave down but that is up now, with no change replayed this frame, was released where
  // the window did not hear it (over a dialog) and goes up rather than stay stuck down.
  std::array<bool, kButtons> ButtonsDown(const std::array<bool, kButtons>& liveDown);
  // Where ImGui sees the pointer this frame: the last replayed pointer event's place when the
  // frame replays one, or while ImGui has no place of its own (`liveKnown` false) and the pointer
  // has not left the window since.
  std::optional<std::pair<float, float>> Position(bool liveKnown) const;

 private:
  std::array<bool, kButtons> down_{};
  std::array<bool, kButtons> changed_{};
  std::optional<std::pair<float, float>> place_;
  bool movedThisFrame_ = false;
  bool inside_ = false;
};

}  // namespace kivora::frontends
