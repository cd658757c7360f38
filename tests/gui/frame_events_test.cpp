// Which of the window's waiting events each frame takes: ImGui reads keys and mouse buttons as a
// state per frame, so a stroke that began and ended between two frames, or a second one of the
// same key or button, waits for the next frame instead of being merged away. No window needed.

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "frontends/desktop/frame_events.hpp"

namespace kivora::frontends {
namespace {

SDL_Event Button(Uint32 type, Uint8 button = SDL_BUTTON_LEFT) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  return e;
}
SDL_Event Key(Uint32 type, SDL_Scancode code) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = code;
  return e;
}
SDL_Event Text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  return e;
}
SDL_Event Motion() {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  return e;
}

std::string Name(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      return e.button.button == SDL_BUTTON_LEFT ? "press" : "press-right";
    case SDL_MOUSEBUTTONUP:
      return e.button.button == SDL_BUTTON_LEFT ? "release" : "release-right";
    case SDL_KEYDOWN:
      return std::string("down-") + SDL_GetScancodeName(e.key.keysym.scancode);
    case SDL_KEYUP:
      return std::string("up-") + SDL_GetScancodeName(e.key.keysym.scancode);
    case SDL_TEXTINPUT:
      return std::string("text-") + e.text.text;
    case SDL_MOUSEMOTION:
      return "move";
    default:
      return "other";
  }
}

// The events, all waiting before the first frame, as the frames take them: one string a frame.
std::vector<std::string> Frames(const std::vector<SDL_Event>& waiting) {
  FrameEvents events;
  std::vector<std::string> frames;
  for (int frame = 0; frame < 32; ++frame) {
    std::string taken;
    auto add = [&taken](const SDL_Event& e) { taken += (taken.empty() ? "" : " ") + Name(e); };
    events.Begin(false);
    events.ReplayKept(add);
    if (frame == 0)
      for (const SDL_Event& e : waiting)
        if (events.Take(e)) add(e);
    if (taken.empty() && !events.HasKept()) break;
    frames.push_back(taken);
  }
  return frames;
}

TEST(FrameEventsTest, EachFrameTakesOneChangeOfEachKeyAndButtonAndKeepsTheOrder) {
  const struct {
    const char* what;
    std::vector<SDL_Event> waiting;
    std::vector<std::string> frames;
  } cases[] = {
      {"a click", {Button(SDL_MOUSEBUTTONDOWN), Button(SDL_MOUSEBUTTONUP)}, {"press", "release"}},
      {"two clicks between two frames",
       {Button(SDL_MOUSEBUTTONDOWN), Button(SDL_MOUSEBUTTONUP), Button(SDL_MOUSEBUTTONDOWN),
        Button(SDL_MOUSEBUTTONUP)},
       {"press", "release", "press", "release"}},
      {"moves go with the press before them and wait with the release",
       {Motion(), Button(SDL_MOUSEBUTTONDOWN), Motion(), Button(SDL_MOUSEBUTTONUP), Motion()},
       {"move press move", "release move"}},
      {"two buttons change in one frame",
       {Button(SDL_MOUSEBUTTONDOWN), Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT)},
       {"press press-right"}},
      {"a key stroke", {Key(SDL_KEYDOWN, SDL_SCANCODE_A), Key(SDL_KEYUP, SDL_SCANCODE_A)}, {"down-A", "up-A"}},
      {"characters wait for the frame after a key press",
       {Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE), Text("x")},
       {"down-Backspace", "text-x"}},
      {"typing waits for the frame after a click",
       {Button(SDL_MOUSEBUTTONDOWN), Button(SDL_MOUSEBUTTONUP), Text("a"), Text("b")},
       {"press", "release", "text-a text-b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Frames(c.waiting), c.frames) << c.what;
}

}  // namespace
}  // namespace kivora::frontends
