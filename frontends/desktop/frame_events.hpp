#pragma once
// Which of the window's events go into the coming frame. Dear ImGui reads a key as a state per
// frame and applies a frame's typed characters before its key presses, so a key pressed and
// released between two frames, or a Backspace followed by a letter, would be lost or reordered if
// every waiting event went into one frame; so would a second click between two frames, as a
// mouse button too is read as a state per frame. Such an event starts the next frame's batch instead,
// and so does typing after a click: the click must focus its field first. While a field is about
// to take the keyboard, typing waits for it whole (keys and characters, in order).

#include <SDL.h>

#include <cstddef>
#include <deque>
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

}  // namespace kivora::frontends
