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

SDL_Event ButtonAt(Uint32 type, int x, int y) {
  SDL_Event e = Button(type);
  e.button.x = x;
  e.button.y = y;
  return e;
}
SDL_Event Leave() {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_LEAVE;
  return e;
}

// What ImGui is shown of the pointer in each frame, as "down@x,y" / "up@-" (left button, and
// the place given to ImGui, if any), for `waiting` events split into frames as the window does,
// then one more frame with no events. `liveDown`/`liveKnown`: the live pointer after all of them.
std::vector<std::string> PointerFrames(const std::vector<SDL_Event>& waiting, bool liveDown, bool liveKnown) {
  FrameEvents events;
  ReplayedPointer pointer;
  std::vector<std::string> frames;
  for (int frame = 0; frame < 10; ++frame) {
    bool any = false;
    events.Begin(false);
    auto add = [&](const SDL_Event& e) {
      any = true;
      pointer.Handle(e);
    };
    events.ReplayKept(add);
    if (frame == 0)
      for (const SDL_Event& e : waiting)
        if (events.Take(e)) add(e);
    std::string seen = pointer.ButtonsDown({liveDown, false, false})[0] ? "down@" : "up@";
    if (auto place = pointer.Position(liveKnown)) {
      seen += std::to_string(static_cast<int>(place->first)) + "," + std::to_string(static_cast<int>(place->second));
    } else {
      seen += "-";
    }
    pointer.Begin();
    frames.push_back(seen);
    if (!any) break;
  }
  return frames;
}

TEST(ReplayedPointerTest, EachFrameSeesThePointerAsItsReplayedEventsLeaveIt) {
  const struct {
    const char* what;
    std::vector<SDL_Event> waiting;
    bool liveDown;
    bool liveKnown;
    std::vector<std::string> frames;
  } cases[] = {
      {"a double click whose second press is still held: the release between is seen",
       {ButtonAt(SDL_MOUSEBUTTONDOWN, 10, 20), ButtonAt(SDL_MOUSEBUTTONUP, 10, 20),
        ButtonAt(SDL_MOUSEBUTTONDOWN, 10, 20)},
       true,
       true,
       {"down@10,20", "up@10,20", "down@10,20", "down@-"}},
      {"a click while ImGui has no place: it gets the click's, and keeps it while inside",
       {ButtonAt(SDL_MOUSEBUTTONDOWN, 40, 50), ButtonAt(SDL_MOUSEBUTTONUP, 40, 50)},
       false,
       false,
       {"down@40,50", "up@40,50", "up@40,50"}},
      {"a pointer that left the window gives no place", {ButtonAt(SDL_MOUSEBUTTONDOWN, 40, 50), Leave()}, true,
       false, {"down@40,50", "down@-"}},
      {"a click kept for a later frame lands where it was made, not where the pointer is now",
       {ButtonAt(SDL_MOUSEBUTTONDOWN, 5, 6), ButtonAt(SDL_MOUSEBUTTONUP, 7, 8)},
       false,
       true,
       {"down@5,6", "up@7,8", "up@-"}},
      {"a button released where the window did not hear it does not stay down",
       {ButtonAt(SDL_MOUSEBUTTONDOWN, 1, 2)},
       false,
       true,
       {"down@1,2", "up@-"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PointerFrames(c.waiting, c.liveDown, c.liveKnown), c.frames) << c.what;
}

}  // namespace
}  // namespace kivora::frontends
