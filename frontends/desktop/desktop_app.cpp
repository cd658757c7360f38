#include "frontends/desktop/desktop_app.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <fstream>
#include <nlohmann/json.hpp>

#include "frontends/desktop/os_integration.hpp"
#include "frontends/desktop/widget_renderer.hpp"
#include "platform/layout_loader.hpp"

namespace kivora::frontends {

namespace {

using Clock = std::chrono::steady_clock;

// Work handed to the main thread by helper threads (the gallery picker), run between frames.
class MainThreadQueue {
 public:
  explicit MainThreadQueue(Uint32 eventType) : eventType_(eventType) {}
  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    SDL_Event wake{};
    wake.type = eventType_;
    SDL_PushEvent(&wake);
  }
  void RunAll() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }
  void Drop() {
    std::lock_guard lock(mutex_);
    jobs_.clear();
  }

 private:
  Uint32 eventType_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

// FNV-1a over what the frame would draw: an unchanged frame is not presented again.
std::uint64_t HashDrawData(const ImDrawData* data) {
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  };
  mix(&data->DisplaySize, sizeof data->DisplaySize);
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      mix(&cmd.TextureId, sizeof cmd.TextureId);
      mix(&cmd.ElemCount, sizeof cmd.ElemCount);
    }
  }
  return hash;
}

TextureCache::Handle CreateTexture(const platform::Image& image) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  return texture;
}

void DestroyTexture(TextureCache::Handle handle) {
  auto texture = static_cast<GLuint>(handle);
  glDeleteTextures(1, &texture);
}

bool SaveScreenshot(SDL_Window* window, const std::filesystem::path& path) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL's rows run bottom to top; PNG's top to bottom.
  std::vector<std::uint8_t> flipped(pixels.size());
  std::size_t row = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y) std::copy_n(&pixels[static_cast<std::size_t>(h - 1 - y) * row], row, &flipped[static_cast<std::size_t>(y) * row]);
  for (std::size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
  return WritePng(path, w, h, flipped.data());
}

// Layout units per window point: 1 on an ordinary screen, more on a dense one (or as set by
// KIVORA_UI_SCALE), so that the phone-sized layout keeps its physical size.
float UiScaleFor(int displayIndex) {
  if (const char* env = std::getenv("KIVORA_UI_SCALE"); env && *env) {
    float scale = std::strtof(env, nullptr);
    if (scale >= 0.5f && scale <= 4) return scale;
  }
  float dpi = 0;
  if (SDL_GetDisplayDPI(displayIndex, &dpi, nullptr, nullptr) != 0 || !(dpi > 0)) return 1;
  float scale = std::round(dpi / 96.0f * 4) / 4;
  return std::clamp(scale, 1.0f, 3.0f);
}

bool SaveLayoutMap(const std::vector<PlacedNode>& placed, float pixelsPerUnit, const std::filesystem::path& path) {
  nlohmann::json nodes = nlohmann::json::array();
  for (const PlacedNode& p : placed) {
    nodes.push_back({{"path", p.widget->Path()},
                     {"rect", {p.rect.x * pixelsPerUnit, p.rect.y * pixelsPerUnit, p.rect.w * pixelsPerUnit, p.rect.h * pixelsPerUnit}}});
  }
  std::ofstream out(path);
  out << nlohmann::json{{"pixelsPerUnit", pixelsPerUnit}, {"nodes", nodes}}.dump(1) << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int RunDesktop(AppOptions options, const WindowOptions& windowOptions) {
  Clock::time_point started = Clock::now();
  bool reportTimes = std::getenv("KIVORA_REPORT_FIRST_FRAME") != nullptr;
  auto phase = [&](const char* what) {
    if (reportTimes) std::fprintf(stderr, "kivora: %s at %.1f ms\n", what, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  };
  auto noDisplay = [](const char* why) {
    std::fprintf(stderr,
                 "kivora: no display to open the window on (%s).\n"
                 "  Run it on a desktop session, or on a virtual display: xvfb-run -a kivora ...\n"
                 "  or use kivora --headless for automation.\n",
                 why);
    return 1;
  };
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) return noDisplay(SDL_GetError());
  // Without X11 or Wayland SDL falls back to drivers that show nothing; a window nobody sees is
  // only useful for a screenshot.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && windowOptions.screenshot.empty()) {
    SDL_Quit();
    return noDisplay(("only SDL's " + driver + " video driver is available").c_str());
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");

  float uiScale = UiScaleFor(0);
  // The glyphs are rasterised while the window and its OpenGL context come up. The pixel scale
  // is 1 on X11; a display that doubles pixels gets a second bake below.
  auto atlas = std::make_unique<ImFontAtlas>();
  FontSet fonts;
  bool fontsFound = true;
  std::thread fontBaker([&] { fontsFound = fonts.Load(*atlas, uiScale, 1.0f); });
  struct JoinOnExit {
    std::thread& thread;
    ~JoinOnExit() {
      if (thread.joinable()) thread.join();
    }
  } joinBaker{fontBaker};
  auto flags = static_cast<SDL_WindowFlags>(SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  int startW = static_cast<int>(windowOptions.width * uiScale), startH = static_cast<int>(windowOptions.height * uiScale);
  // A phone-shaped window that fits the desktop: shorter (same width) when the screen is low.
  SDL_Rect usable;
  if (windowOptions.screenshot.empty() && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.h > 0 && startH > usable.h * 9 / 10) {
    startH = usable.h * 9 / 10;
  }
  SDL_Window* window = SDL_CreateWindow("Kivora · Orvanta Laboratory", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        startW, startH, flags);
  if (!window) {
    std::fprintf(stderr, "kivora: cannot open the window: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_SetWindowMinimumSize(window, 240, 320);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    std::fprintf(stderr, "kivora: no OpenGL 3.2 context: %s\n", SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  SDL_GL_MakeCurrent(window, context);
  phase("window and context");
  SDL_GL_SetSwapInterval(1);

  fontBaker.join();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(atlas.get());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would keep the loop awake
  ImGui::StyleColorsLight();
  ImGui_ImplSDL2_InitForOpenGL(window, context);
  ImGui_ImplOpenGL3_Init("#version 150");

  int windowW = 0, windowH = 0, drawableW = 0, drawableH = 0;
  SDL_GetWindowSize(window, &windowW, &windowH);
  SDL_GL_GetDrawableSize(window, &drawableW, &drawableH);
  float pixelScale = windowW > 0 ? static_cast<float>(drawableW) / static_cast<float>(windowW) : 1.0f;
  if (pixelScale != fonts.PixelScale()) fontsFound = fonts.Load(*atlas, uiScale, pixelScale);
  io.FontGlobalScale = 1.0f / pixelScale;
  if (!fontsFound) std::fputs("kivora: DejaVu fonts not found (Debian package fonts-dejavu-core); using a fallback font\n", stderr);
  ImGui_ImplOpenGL3_CreateFontsTexture();
  io.Fonts->ClearTexData();  // the atlas lives on in the texture
  phase("fonts");
  if (reportTimes) std::fprintf(stderr, "kivora: font atlas %dx%d\n", io.Fonts->TexWidth, io.Fonts->TexHeight);

  MainThreadQueue mainThread(SDL_RegisterEvents(1));
  std::filesystem::path dataDir = options.dataDir.empty() ? platform::Files::DefaultDataFolder() : options.dataDir;
  XdgUrlOpener urlOpener;
  ZenityImagePicker picker(dataDir, [&mainThread](std::function<void()> job) { mainThread.Post(std::move(job)); });
  options.urlOpener = &urlOpener;
  options.imagePicker = &picker;
  options.captureLog = false;
  options.virtualClock = false;
  options.screen = {drawableW, drawableH};

  int exitCode = 0;
  {
    std::unique_ptr<AppHost> host;
    try {
      host = std::make_unique<AppHost>(options);
    } catch (const platform::LayoutError& error) {
      std::fprintf(stderr, "kivora: %s\n", error.what());
      exitCode = 1;
    }
    phase("layout and components");
    if (host) {
      platform::Runtime& runtime = host->Runtime();
      platform::CurlHttp& http = host->Curl();
      WidgetRenderer renderer(runtime, fonts, {CreateTexture, DestroyTexture});

      std::uint64_t presentedHash = 0;
      bool mustPresent = true;
      bool firstPresented = false;
      bool captureNow = false;
      bool captured = false;
      runtime.SetRenderer([&] {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        renderer.Build();
        ImGui::Render();
        ImDrawData* data = ImGui::GetDrawData();
        std::uint64_t hash = HashDrawData(data);
        if (hash == presentedHash && !mustPresent && !captureNow) return;
        presentedHash = hash;
        mustPresent = false;
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(0.15f, 0.17f, 0.2f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(data);
        if (captureNow) {
          captured = SaveScreenshot(window, windowOptions.screenshot);
          if (captured && !windowOptions.layoutMap.empty()) {
            captured = SaveLayoutMap(renderer.LastPlaced(), fonts.UiScale() * static_cast<float>(w) / std::max(1.0f, io.DisplaySize.x),
                                     windowOptions.layoutMap);
          }
          captureNow = false;
        }
        SDL_GL_SwapWindow(window);
        if (!firstPresented) {
          firstPresented = true;
          if (reportTimes) {
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            std::fprintf(stderr, "kivora: first frame presented after %.1f ms\n", ms);
          }
        }
      });

      Clock::time_point lastFrame = Clock::now();
      int extraFrames = 2;  // ImGui sees a press in one frame and its release in the next
      bool running = true;
      while (running) {
        // How long the loop may sleep: until the next input event, the next task deadline, or
        // network activity; not at all while something needs the next frame.
        platform::Scheduler& tasks = runtime.Tasks();
        double sinceFrame = std::chrono::duration<double>(Clock::now() - lastFrame).count();
        int timeoutMs = -1;
        auto bound = [&timeoutMs](int ms) { timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms); };
        if (extraFrames > 0 || runtime.GetInput().HasQueued() || tasks.AnyFrameWaiter() || renderer.Busy()) bound(0);
        if (double deadline = tasks.NextDeadline(); deadline >= 0) {
          bound(std::max(0, static_cast<int>(std::ceil((deadline - runtime.Time() - sinceFrame) * 1000))));
        }
        if (tasks.AnyUntilPending()) bound(16);
        bool inFlight = http.InFlight() > 0;
        if (inFlight) bound(10);
        if (!windowOptions.screenshot.empty() && !captured) {
          double left = windowOptions.after - std::chrono::duration<double>(Clock::now() - started).count();
          bound(std::max(0, static_cast<int>(std::ceil(left * 1000))));
        }

        bool woke = false;
        SDL_Event event;
        bool have = false;
        if (inFlight && timeoutMs != 0) {
          // Sockets wake the loop while transfers run; window events are polled right after.
          http.Wait(timeoutMs);
          have = SDL_PollEvent(&event) != 0;
        } else {
          have = SDL_WaitEventTimeout(&event, timeoutMs) != 0;
        }
        while (have) {
          woke = true;
          ImGui_ImplSDL2_ProcessEvent(&event);
          switch (event.type) {
            case SDL_QUIT:
              running = false;
              break;
            case SDL_WINDOWEVENT:
              if (event.window.event == SDL_WINDOWEVENT_CLOSE && event.window.windowID == SDL_GetWindowID(window)) running = false;
              if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) mustPresent = true;
              if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                SDL_GL_GetDrawableSize(window, &drawableW, &drawableH);
                host->Screen() = {drawableW, drawableH};
              }
              break;
            case SDL_MOUSEMOTION:
              renderer.PointerMoved(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
              break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
              // Escape is the device's back key.
              if (event.key.keysym.sym == SDLK_ESCAPE && !event.key.repeat && (event.type == SDL_KEYUP || !renderer.WantsEscape())) {
                if (event.type == SDL_KEYDOWN) {
                  runtime.GetInput().QueueKeyDown(platform::Key::Escape);
                } else {
                  runtime.GetInput().QueueKeyUp(platform::Key::Escape);
                }
              }
              break;
            default:
              break;
          }
          have = SDL_PollEvent(&event) != 0;
        }
        mainThread.RunAll();
        if (!running) break;

        Clock::time_point now = Clock::now();
        double dt = std::chrono::duration<double>(now - lastFrame).count();
        bool due = false;
        if (double deadline = tasks.NextDeadline(); deadline >= 0 && runtime.Time() + dt >= deadline) due = true;
        if (!windowOptions.screenshot.empty() && !captured &&
            std::chrono::duration<double>(now - started).count() >= windowOptions.after) {
          captureNow = true;
          due = true;
        }
        bool frame = woke || due || extraFrames > 0 || inFlight || runtime.GetInput().HasQueued() || tasks.AnyFrameWaiter() ||
                     tasks.AnyUntilPending() || renderer.Busy();
        if (!frame) continue;
        if (woke) extraFrames = std::max(extraFrames, 2);
        lastFrame = now;
        runtime.Frame(dt);
        if (extraFrames > 0) --extraFrames;
        if (runtime.QuitRequested()) running = false;
        if (captured) {
          std::fprintf(stderr, "kivora: screenshot written to %s\n", windowOptions.screenshot.c_str());
          running = false;
        } else if (!windowOptions.screenshot.empty() && std::chrono::duration<double>(now - started).count() >= windowOptions.after &&
                   !captureNow) {
          // The capture frame ran but could not write the file.
          std::fprintf(stderr, "kivora: cannot write the screenshot %s\n", windowOptions.screenshot.c_str());
          exitCode = 1;
          running = false;
        }
      }
      runtime.SetRenderer({});
      mainThread.Drop();
      host.reset();  // components and their pictures go before the textures and the GL context
    }
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return exitCode;
}

}  // namespace kivora::frontends
