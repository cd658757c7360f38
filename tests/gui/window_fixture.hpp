#pragma once
// The real window on an X server of the test's own: the app's runtime on a layout of the test,
// the window, the renderer, and SDL events pushed as the platform delivers them.

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

#include "frontends/desktop/desktop_app.hpp"
#include "frontends/desktop/desktop_window.hpp"
#include "frontends/desktop/frame_events.hpp"
#include "frontends/desktop/widget_renderer.hpp"
#include "virtual_display.hpp"
#include "platform/runtime.hpp"

extern char** environ;

namespace kivora::frontends {

class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture() : runtime(platform::Services{}, registry) {}

  // Starts the display and opens the window on the layout; the test is skipped without Xvfb
  // (check IsSkipped() after the call).
  void Open(const char* layout, const char* fileName, WindowOptions options = {}) {
    display = std::make_unique<VirtualDisplay>();
    if (display->Name().empty()) GTEST_SKIP() << "Xvfb cannot start (Debian package xvfb)";
    ::setenv("DISPLAY", display->Name().c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("KIVORA_UI_SCALE", "1", 1);
    runtime.LoadLayoutText(layout, fileName);
    window = std::make_unique<DesktopWindow>(options, [](const char*) {});
    renderer = std::make_unique<WidgetRenderer>(
        runtime, window->Fonts(),
        TextureCache::Ops{[](const platform::Image&) { return TextureCache::Handle{}; },
                          [](TextureCache::Handle) {}});
    Frames(3);
  }
  void TearDown() override {
    renderer.reset();
    window.reset();
  }

  // One frame as the window runs it: the events that belong to it, the drawing, then the app's
  // frame, in whose input step the clicks, text and values of the drawing arrive. Drawing itself
  // changes nothing in the tree.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      events.Begin(renderer->HoldsKeyboard());
      // As the window's loop does: each event to the backend and to the window.
      auto handle = [this](const SDL_Event& e) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        window->PointerEvent(e);
      };
      events.ReplayKept(handle);
      SDL_Event event;
      while (SDL_PollEvent(&event))
        if (events.Take(event)) handle(event);
      std::vector<std::string> before = ControlState();
      window->BeginFrame();
      renderer->Build();
      window->EndFrame();
      EXPECT_EQ(ControlState(), before) << "drawing changed what the app reads";
      runtime.Frame(1.0 / 60.0);
    }
  }
  // Every field's text and every dropdown's and slider's value in the tree, in tree order.
  std::vector<std::string> ControlState() {
    std::vector<std::string> state;
    std::vector<const platform::Widget*> stack{&runtime.Root()};
    while (!stack.empty()) {
      const platform::Widget* node = stack.back();
      stack.pop_back();
      if (node->input) state.push_back(node->Path() + " text " + node->input->text);
      if (node->dropdown) state.push_back(node->Path() + " option " + std::to_string(node->dropdown->value));
      if (node->slider) state.push_back(node->Path() + " at " + std::to_string(node->slider->value));
      for (std::size_t i = 0; i < node->ChildCount(); ++i) stack.push_back(node->Child(i));
    }
    return state;
  }
  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  // Where the node was drawn in the last frame.
  const PlacedNode* Placed(const std::string& name) const {
    for (const PlacedNode& p : renderer->LastPlaced())
      if (p.widget->Name() == name) return &p;
    return nullptr;
  }
  // The backend reads the pointer's position from the display, so the pointer really moves.
  void PointAt(int x, int y) {
    SDL_WarpMouseInWindow(window->Handle(), x, y);
    Frames(3);
  }
  // A press and a release queued together, as a quick key stroke arrives.
  void QueueKey(SDL_Keycode key, SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
      SDL_Event event{};
      event.type = type;
      event.key.windowID = SDL_GetWindowID(window->Handle());
      event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
      event.key.keysym.sym = key;
      event.key.keysym.scancode = scancode;
      event.key.keysym.mod = mod;
      Push(event);
    }
  }
  // Text as the platform's text input delivers it, after the keys that typed it.
  void QueueText(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = SDL_GetWindowID(window->Handle());
    std::strncpy(event.text.text, text, sizeof event.text.text - 1);
    Push(event);
  }
  SDL_Event LeftButton(Uint32 type, int x, int y) const {
    SDL_Event event{};
    event.type = type;
    event.button.windowID = SDL_GetWindowID(window->Handle());
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    return event;
  }

  std::unique_ptr<VirtualDisplay> display;
  platform::ComponentRegistry registry;
  platform::Runtime runtime;
  std::unique_ptr<DesktopWindow> window;
  std::unique_ptr<WidgetRenderer> renderer;
  FrameEvents events;
};

}  // namespace kivora::frontends
