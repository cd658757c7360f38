// Typing into a field of the real window: SDL events go through Dear ImGui's SDL backend into the
// renderer, on a virtual display of the test's own, and the field's text is read back. A field
// becomes ImGui's active item only a frame or two after the click that focuses it; what is typed
// in between belongs to the field all the same.

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "frontends/desktop/desktop_app.hpp"
#include "frontends/desktop/desktop_window.hpp"
#include "frontends/desktop/frame_events.hpp"
#include "frontends/desktop/widget_renderer.hpp"
#include "platform/runtime.hpp"

extern char** environ;

namespace kivora::frontends {
namespace {

// An X server for this test alone; -displayfd lets it choose a free display itself.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x1024x24", "-nolisten",  "tcp",      nullptr};
    // Its notes on the displays it tried first are of no interest here.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& Name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class TextEntryTest : public ::testing::Test {
 protected:
  TextEntryTest() : runtime(platform::Services{}, registry) {}

  void SetUp() override {
    display = std::make_unique<VirtualDisplay>();
    if (display->Name().empty()) GTEST_SKIP() << "Xvfb cannot start (Debian package xvfb)";
    ::setenv("DISPLAY", display->Name().c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("KIVORA_UI_SCALE", "1", 1);
    runtime.LoadLayoutText(R"({"root":{"name":"Root","stack":{"direction":"vertical"},"children":[
      {"name":"First","input":{},"size":{"height":52}},
      {"name":"Second","input":{},"size":{"height":52}}]}})",
                           "text-entry.layout.json");
    window = std::make_unique<DesktopWindow>(WindowOptions{}, [](const char*) {});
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

  // One frame as the window runs it: the events that belong to it, then the drawing.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      events.Begin(renderer->HoldsKeyboard());
      events.ReplayKept([](const SDL_Event& kept) { ImGui_ImplSDL2_ProcessEvent(&kept); });
      SDL_Event event;
      while (SDL_PollEvent(&event))
        if (events.Take(event)) ImGui_ImplSDL2_ProcessEvent(&event);
      window->BeginFrame();
      renderer->Build();
      window->EndFrame();
    }
  }
  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  // A press and a release of the left button in the middle of the field, queued together as a
  // quick click arrives.
  void QueueClick(const std::string& field) {
    const PlacedNode* node = nullptr;
    for (const PlacedNode& p : renderer->LastPlaced())
      if (p.widget->Name() == field) node = &p;
    ASSERT_NE(node, nullptr) << field << " is not drawn";
    int x = static_cast<int>(node->rect.x + node->rect.w / 2),
        y = static_cast<int>(node->rect.y + node->rect.h / 2);
    // The backend reads the pointer's position from the display, so the pointer really moves.
    SDL_WarpMouseInWindow(window->Handle(), x, y);
    Frames(3);
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event event{};
      event.type = type;
      event.button.windowID = SDL_GetWindowID(window->Handle());
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      event.button.clicks = 1;
      event.button.x = x;
      event.button.y = y;
      Push(event);
    }
  }
  void QueueText(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = SDL_GetWindowID(window->Handle());
    std::strncpy(event.text.text, text, sizeof event.text.text - 1);
    Push(event);
  }
  // A press and a release queued together, as a quick key stroke arrives.
  void QueueKey(SDL_Keycode key, SDL_Scancode scancode) {
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
      SDL_Event event{};
      event.type = type;
      event.key.windowID = SDL_GetWindowID(window->Handle());
      event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
      event.key.keysym.sym = key;
      event.key.keysym.scancode = scancode;
      Push(event);
    }
  }
  std::string Text(const std::string& field) { return runtime.Resolve(field)->input->text; }

  std::unique_ptr<VirtualDisplay> display;
  platform::ComponentRegistry registry;
  platform::Runtime runtime;
  std::unique_ptr<DesktopWindow> window;
  std::unique_ptr<WidgetRenderer> renderer;
  FrameEvents events;
};

TEST_F(TextEntryTest, EveryCharacterTypedAfterTheClickReachesTheField) {
  // Frames between the click and the first character: none (typed with the click), the release
  // frame, the frame that activates the field, and a field that is long active.
  for (int gap : {0, 1, 2, 6}) {
    SCOPED_TRACE("frames between the click and the first character: " + std::to_string(gap));
    runtime.Resolve("First")->input->text.clear();
    runtime.Resolve("Second")->input->text.clear();
    QueueClick("First");
    Frames(gap);
    for (const char* c : {"A", "n", "a"}) {
      QueueText(c);
      Frames(1);
    }
    Frames(3);
    EXPECT_EQ(Text("First"), "Ana");
    // A click on another field moves the typing there, its first character too.
    QueueClick("Second");
    QueueText("B");
    QueueText("o");
    Frames(4);
    EXPECT_EQ(Text("Second"), "Bo");
    EXPECT_EQ(Text("First"), "Ana");
    // Leave the field, so the next round starts from a click on a field not being edited.
    QueueText("x");
    SDL_Event enter{};
    enter.type = SDL_KEYDOWN;
    enter.key.windowID = SDL_GetWindowID(window->Handle());
    enter.key.keysym.sym = SDLK_RETURN;
    enter.key.keysym.scancode = SDL_SCANCODE_RETURN;
    Push(enter);
    enter.type = SDL_KEYUP;
    Frames(1);
    Push(enter);
    Frames(3);
    EXPECT_EQ(Text("Second"), "Box");
  }
}

TEST_F(TextEntryTest, EditingKeysTypedQuicklyKeepTheirPlaceAmongTheCharacters) {
  // Each key stroke arrives as a press and release between two frames, with the click or right
  // after it, and the characters around it in the same batch: a Backspace is applied where it
  // was typed.
  for (int gap : {0, 1, 2, 6}) {
    SCOPED_TRACE("frames between the click and the typing: " + std::to_string(gap));
    runtime.Resolve("First")->input->text.clear();
    QueueClick("First");
    Frames(gap);
    QueueText("A");
    QueueText("n");
    QueueText("x");
    QueueKey(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    QueueText("n");
    QueueText("y");
    QueueText("z");
    QueueKey(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    QueueKey(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    QueueText("a");
    Frames(12);
    EXPECT_EQ(Text("First"), "Anna");
    // Enter ends the editing; what follows goes nowhere.
    QueueKey(SDLK_RETURN, SDL_SCANCODE_RETURN);
    QueueText("x");
    Frames(4);
    EXPECT_EQ(Text("First"), "Anna");
  }
}

}  // namespace
}  // namespace kivora::frontends
