#include "frontends/desktop/desktop_app.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <string>

#include "frontends/desktop/desktop_notifications.hpp"
#include "frontends/desktop/desktop_window.hpp"
#include "frontends/desktop/frame_events.hpp"
#include "frontends/desktop/frame_pacer.hpp"
#include "frontends/desktop/notification_banner.hpp"
#include "frontends/desktop/os_integration.hpp"
#include "frontends/desktop/screenshot_mode.hpp"
#include "frontends/desktop/widget_renderer.hpp"
#include "frontends/start_report.hpp"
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
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.data());
  return texture;
}

void DestroyTexture(TextureCache::Handle handle) {
  auto texture = static_cast<GLuint>(handle);
  glDeleteTextures(1, &texture);
}

}  // namespace

int RunDesktop(AppOptions options, const WindowOptions& windowOptions) {
  Clock::time_point started = Clock::now();
  auto sinceStart = [&started] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  bool reportTimes = std::getenv("KIVORA_REPORT_FIRST_FRAME") != nullptr;
  auto phase = [&](const char* what) {
    if (reportTimes)
      std::fprintf(stderr, "kivora: %s at %.1f ms\n", what,
                   std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  };
  std::unique_ptr<DesktopWindow> window;
  try {
    window = std::make_unique<DesktopWindow>(windowOptions, phase);
  } catch (const WindowError& error) {
    std::fputs(error.what(), stderr);
    return 1;
  }
  if (reportTimes)
    std::fprintf(stderr, "kivora: font atlas %dx%d\n", window->AtlasSize().first, window->AtlasSize().second);
  FontSet& fonts = window->Fonts();

  MainThreadQueue mainThread(SDL_RegisterEvents(1));
  std::filesystem::path dataDir =
      options.dataDir.empty() ? platform::Files::DefaultDataFolder() : options.dataDir;
  XdgUrlOpener urlOpener;
  ZenityImagePicker picker(dataDir,
                           [&mainThread](std::function<void()> job) { mainThread.Post(std::move(job)); });
  options.urlOpener = &urlOpener;
  options.imagePicker = &picker;
  // KIVORA_NOTIFICATIONS=banner shows notifications in the window even where the desktop has a
  // notification service, to look at the banner.
  const char* notificationsEnv = std::getenv("KIVORA_NOTIFICATIONS");
  DesktopNotifications notifications([&window] { SDL_RaiseWindow(window->Handle()); },
                                     notificationsEnv && std::string(notificationsEnv) == "banner"
                                         ? DesktopNotifications::Service::BannerOnly
                                         : DesktopNotifications::Service::Desktop);
  options.pushService = true;
  options.presenter = &notifications;
  options.captureLog = false;
  options.virtualClock = false;
  auto [drawableW, drawableH] = window->DrawableSize();
  options.screen = {drawableW, drawableH};

  std::unique_ptr<AppHost> host;
  try {
    host = std::make_unique<AppHost>(options);
  } catch (const platform::LayoutError& error) {
    std::fprintf(stderr, "kivora: %s\n", error.what());
    phase("layout and components");
    return 1;
  }
  phase("layout and components");

  int exitCode = 0;
  {
    platform::Runtime& runtime = host->Runtime();
    platform::CurlHttp& http = host->Curl();
    WidgetRenderer renderer(runtime, fonts, {CreateTexture, DestroyTexture});
    NotificationBanner banner(notifications, fonts);
    platform::ServicePushClient* push = host->ServicePush();
    ScreenshotMode screenshot(windowOptions);

    std::uint64_t presentedHash = 0;
    bool mustPresent = true;
    bool firstPresented = false;
    runtime.SetRenderer([&] {
      window->BeginFrame();
      renderer.SetTopInset(banner.Inset());
      renderer.Build();
      banner.Build();
      ImDrawData* data = window->EndFrame();
      std::uint64_t hash = HashDrawData(data);
      if (hash == presentedHash && !mustPresent && !screenshot.Armed()) return;
      presentedHash = hash;
      mustPresent = false;
      window->Draw(data);
      float pixelsPerUnit = fonts.UiScale() * static_cast<float>(window->DrawableSize().first) /
                            std::max(1.0f, window->DisplayWidth());
      screenshot.CaptureIfArmed(*window, renderer.LastPlaced(), pixelsPerUnit);
      window->Swap();
      if (!firstPresented) {
        firstPresented = true;
        if (reportTimes) {
          double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
          std::fprintf(stderr, "kivora: first frame presented after %.1f ms\n", ms);
        }
      }
    });

    FramePacer pacer;
    FrameEvents events;
    StartReport startReport;
    // What the loop knows of the app `elapsed` seconds after the last frame.
    auto pacing = [&](double elapsed, bool inFlight) {
      platform::Scheduler& tasks = runtime.Tasks();
      PacingInput input;
      // Events kept for a later frame need one, unless they wait for a field still taking the
      // keyboard, which the renderer's own frames see to.
      input.inputQueued = runtime.GetInput().HasQueued() || (events.HasKept() && !renderer.HoldsKeyboard());
      input.frameWaiter = tasks.AnyFrameWaiter();
      input.rendererBusy = renderer.Busy();
      input.requestWaiter = tasks.AnyUntilPending();
      input.inFlight = inFlight;
      input.background = http.BackgroundInFlight() > 0 || notifications.NeedsPumping();
      if (push) input.untilPush = push->UntilDue();
      if (double deadline = tasks.NextDeadline(); deadline >= 0)
        input.untilTimer = deadline - (runtime.Time() + elapsed);
      input.untilCapture = screenshot.UntilCapture(sinceStart());
      return input;
    };
    Clock::time_point lastFrame = Clock::now();
    bool running = true;
    // One window event, in the frame it belongs to.
    auto handle = [&](const SDL_Event& e) {
      ImGui_ImplSDL2_ProcessEvent(&e);
      switch (e.type) {
        case SDL_QUIT:
          running = false;
          break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE &&
              e.window.windowID == SDL_GetWindowID(window->Handle()))
            running = false;
          if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            mustPresent = true;
          if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            auto [w, h] = window->DrawableSize();
            host->Screen() = {w, h};
          }
          break;
        case SDL_MOUSEMOTION:
          renderer.PointerMoved(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
          // Escape is the device's back key.
          if (e.key.keysym.sym == SDLK_ESCAPE && !e.key.repeat &&
              (e.type == SDL_KEYUP || !renderer.WantsEscape())) {
            if (e.type == SDL_KEYDOWN) {
              runtime.GetInput().QueueKeyDown(platform::Key::Escape);
            } else {
              runtime.GetInput().QueueKeyUp(platform::Key::Escape);
            }
          }
          break;
        default:
          break;
      }
    };
    while (running) {
      bool inFlight = http.InFlight() > 0;
      int timeoutMs =
          pacer.SleepMs(pacing(std::chrono::duration<double>(Clock::now() - lastFrame).count(), inFlight));

      bool woke = false;
      events.Begin(renderer.HoldsKeyboard());
      events.ReplayKept([&](const SDL_Event& kept) {
        woke = true;
        handle(kept);
      });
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
        if (events.Take(event)) handle(event);
        have = SDL_PollEvent(&event) != 0;
      }
      mainThread.RunAll();
      if (!running) break;
      // What wakes no event: a click on a desktop notification, a banner's time running out, the
      // long-poll's answer. A frame runs only when one of them brought something.
      if (notifications.Pump()) {
        woke = true;
        mustPresent = true;
      }
      if (!inFlight && http.BackgroundInFlight() > 0) {
        std::uint64_t completions = http.Completions();
        http.Poll();
        woke = woke || http.Completions() != completions;
      }

      Clock::time_point now = Clock::now();
      double dt = std::chrono::duration<double>(now - lastFrame).count();
      double nowSinceStart = std::chrono::duration<double>(now - started).count();
      PacingInput input = pacing(dt, inFlight);
      input.untilCapture = screenshot.UntilCapture(nowSinceStart);
      if (input.untilCapture && *input.untilCapture <= 0) screenshot.Arm();
      if (!pacer.FrameNeeded(input, woke)) continue;
      lastFrame = now;
      runtime.Frame(dt);
      if (startReport.Watching()) startReport.AfterFrame(http.InFlight(), runtime.Tasks().AnyUntilPending());
      pacer.FrameRan(woke);
      if (runtime.QuitRequested()) running = false;
      switch (screenshot.AfterFrame(nowSinceStart)) {
        case ScreenshotMode::Outcome::Written:
          std::fprintf(stderr, "kivora: screenshot written to %s\n", screenshot.Path().c_str());
          running = false;
          break;
        case ScreenshotMode::Outcome::Failed:
          std::fprintf(stderr, "kivora: cannot write the screenshot %s\n", screenshot.Path().c_str());
          exitCode = 1;
          running = false;
          break;
        case ScreenshotMode::Outcome::Pending:
          break;
      }
    }
    runtime.SetRenderer({});
    mainThread.Drop();
    host.reset();  // components and their pictures go before the textures and the GL context
  }
  return exitCode;
}

}  // namespace kivora::frontends
