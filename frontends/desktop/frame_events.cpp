#include "frontends/desktop/frame_events.hpp"

#include <algorithm>

namespace kivora::frontends {

namespace {

bool IsKeyboard(Uint32 type) {
  return type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_TEXTINPUT || type == SDL_TEXTEDITING;
}

bool IsButton(Uint32 type) { return type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP; }

}  // namespace

void FrameEvents::Begin(bool holdKeyboard) {
  holdKeyboard_ = holdKeyboard;
  closed_ = false;
  keyboardTaken_ = keyDownTaken_ = buttonTaken_ = false;
  keysChanged_.clear();
  buttonsChanged_.clear();
}

bool FrameEvents::Take(const SDL_Event& event) {
  if (kept_.empty() && Admit(event)) return true;
  if (kept_.size() >= kMaxKept) {
    // Drops the oldest kept event, unless the new one is the one that matters more: a window
    // event such as closing is never dropped for typing.
    if (IsKeyboard(event.type)) return false;
    auto typing =
        std::find_if(kept_.begin(), kept_.end(), [](const SDL_Event& e) { return IsKeyboard(e.type); });
    if (typing != kept_.end()) kept_.erase(typing);
  }
  kept_.push_back(event);
  return false;
}

bool FrameEvents::Admit(const SDL_Event& event) {
  if (closed_) return false;
  Uint32 type = event.type;
  bool keyboard = IsKeyboard(type);
  bool fits = true;
  if (keyboard && holdKeyboard_) fits = false;
  // A click and typing never share a frame: the click decides where the typing goes.
  if ((keyboard && buttonTaken_) || (IsButton(type) && keyboardTaken_)) fits = false;
  // Characters are applied before key presses within a frame.
  if ((type == SDL_TEXTINPUT || type == SDL_TEXTEDITING) && keyDownTaken_) fits = false;
  // A frame sees a key's state, not its strokes: one change of each key per frame, so a key
  // pressed in it is still down when the frame looks, and a key released in it is not pressed
  // again unseen.
  if ((type == SDL_KEYDOWN || type == SDL_KEYUP) &&
      std::find(keysChanged_.begin(), keysChanged_.end(), event.key.keysym.scancode) != keysChanged_.end())
    fits = false;
  // Likewise a mouse button: ImGui reads one state of it per frame, so a second click between
  // two frames would merge into the first one and be lost.
  if (IsButton(type) && std::find(buttonsChanged_.begin(), buttonsChanged_.end(), event.button.button) !=
                            buttonsChanged_.end())
    fits = false;
  if (!fits) {
    closed_ = true;
    return false;
  }
  keyboardTaken_ = keyboardTaken_ || keyboard;
  buttonTaken_ = buttonTaken_ || IsButton(type);
  keyDownTaken_ = keyDownTaken_ || type == SDL_KEYDOWN;
  if (type == SDL_KEYDOWN || type == SDL_KEYUP) keysChanged_.push_back(event.key.keysym.scancode);
  if (IsButton(type)) buttonsChanged_.push_back(event.button.button);
  return true;
}

namespace {

// SDL's button number as ImGui's index, or -1 for a button ImGui is not told of.
int ButtonIndex(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

void ReplayedPointer::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      place_ = {static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
      movedThisFrame_ = inside_ = true;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      place_ = {static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
      movedThisFrame_ = inside_ = true;
      if (int index = ButtonIndex(event.button.button); index >= 0) {
        down_[index] = event.type == SDL_MOUSEBUTTONDOWN;
        changed_[index] = true;
      }
      break;
    }
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) inside_ = false;
      break;
    default:
      break;
  }
}

std::array<bool, ReplayedPointer::kButtons> ReplayedPointer::ButtonsDown(
    const std::array<bool, kButtons>& liveDown) {
  for (int i = 0; i < kButtons; ++i) {
    if (!changed_[i] && down_[i] && !liveDown[i]) down_[i] = false;
  }
  return down_;
}

std::optional<std::pair<float, float>> ReplayedPointer::Position(bool liveKnown) const {
  if (movedThisFrame_ || (!liveKnown && inside_)) return place_;
  return std::nullopt;
}

}  // namespace kivora::frontends
