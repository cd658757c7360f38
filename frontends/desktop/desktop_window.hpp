#pragma once
// The desktop window: SDL's video, one window with SDL's renderer, and Dear ImGui on them with
// the tree's fonts. The object owns all of it and takes it down itself, in the reverse
// order it came up, whether the window closes normally or fails halfway through opening.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frontends/desktop/frame_events.hpp"
#include "frontends/desktop/imgui_sdl_renderer.hpp"
#include "frontends/desktop/texture_cache.hpp"
#include "frontends/desktop/widget_renderer.hpp"

struct ImDrawData;
struct ImFontAtlas;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

namespace kivora::frontends {

struct WindowOptions;

// The smallest UI scale the window takes, whatever the screen.
inline constexpr float kSmallestUiScale = 0.5f;

// The UI scale at which a window of width x height layout units fits a room of that many window
// points: the scale asked for when it fits, else the largest that does (not
// under kSmallestUiScale), so the window keeps its shape instead of being cut to the room.
float ScaleThatFits(float scale, int width, int height, int roomWidth, int roomHeight);

// The window cannot open; the text says why and what to do, ready to print.
class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DesktopWindow {
 public:
  // Opens the window, bakes the fonts while it comes up, and starts Dear ImGui. `phase` hears
  // of each step done (for start-up timing), from this thread or the fonts' baker. `videoUp`
  // is called once SDL's video has started, before the window is made. Throws WindowError.
  DesktopWindow(const WindowOptions& options, const std::function<void(const char*)>& phase,
                const std::function<void()>& videoUp = {});
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;
  ~DesktopWindow();

  SDL_Window* Handle() const { return window_.get(); }
  FontSet& Fonts() { return fonts_; }
  // Framebuffer pixels, which a dense display makes more than the window's points.
  std::pair<int, int> DrawableSize() const;
  // The size ImGui draws in, in window points.
  float DisplayWidth() const;
  std::pair<int, int> AtlasSize() const;
  // SDL's name of the renderer drawing the window: "software", "opengl"…
  const std::string& RendererName() const { return rendererName_; }

  // A window event as the loop replays it into the coming frame; the pointer's ones decide where
  // ImGui sees the pointer and which buttons are down in it.
  void PointerEvent(const SDL_Event& event) { pointer_.Handle(event); }
  // One frame of drawing: BeginFrame, build the ImGui draw lists, EndFrame gives what to draw.
  void BeginFrame();
  ImDrawData* EndFrame();
  // Draws into the back buffer, which the tree's background covers whole, so nothing clears it;
  // ReadPixels reads it back (RGBA, top row first); Swap shows it, no sooner than a display
  // refresh after the last, and says how long showing it took (without that wait).
  void Draw(ImDrawData* data);
  std::vector<std::uint8_t> ReadPixels() const;
  std::chrono::steady_clock::duration Swap();

  // Textures of pictures, for the texture cache; 0 when the renderer cannot make one.
  TextureCache::Handle MakeTexture(const platform::Image& image) const;
  static void DestroyTexture(TextureCache::Handle texture);

 private:
  // Runs a teardown step when it goes, unless it was never armed.
  class Teardown {
   public:
    Teardown() = default;
    Teardown(const Teardown&) = delete;
    Teardown& operator=(const Teardown&) = delete;
    Teardown& operator=(std::function<void()> step) {
      step_ = std::move(step);
      return *this;
    }
    ~Teardown() {
      if (step_) step_();
    }

   private:
    std::function<void()> step_;
  };
  struct WindowDeleter {
    void operator()(SDL_Window* window) const;
    void operator()(SDL_Renderer* renderer) const;
    void operator()(SDL_Texture* texture) const;
  };

  // In the order they come up; members go in reverse.
  Teardown sdlQuit_;
  std::unique_ptr<ImFontAtlas> atlas_;
  FontSet fonts_;
  std::unique_ptr<SDL_Window, WindowDeleter> window_;
  std::unique_ptr<SDL_Renderer, WindowDeleter> renderer_;
  std::unique_ptr<ImGuiSdlRenderer> drawer_;
  Teardown destroyImGui_;
  Teardown shutdownSdlBackend_;
  std::unique_ptr<SDL_Texture, WindowDeleter> fontTexture_;
  ReplayedPointer pointer_;
  // Whether presenting waits for the display's refresh; if not, Swap keeps to its period.
  bool presentsInStep_ = false;
  std::string rendererName_;
  std::chrono::steady_clock::duration framePeriod_ = std::chrono::microseconds(1'000'000 / 60);
  std::chrono::steady_clock::time_point lastPresent_{};
};

}  // namespace kivora::frontends
