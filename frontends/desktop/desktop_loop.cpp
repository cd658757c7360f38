/*
 * Drives the app from window events, timers and transfers, and sleeps in between. Start builds the
 * window, the helpers and the app host, and must have returned true before Run, which uses them
 * unchecked. Each pass of Run asks the pacer how long to wait, takes events, polls the sources
 * that wake no event, then skips or runs a frame, with Render as the runtime's render step. Events
 * and Render influence later passes through mustPresent_ and drawingChanged_, and clearing
 * running_ ends the loop.
 */
#include "frontends/desktop/desktop_loop.hpp"

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/state/modules_script.hpp"
#include "platform/layout_loader.hpp"

namespace kivora::frontends {

namespace {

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
    // A vertex holds position, texture coordinates and colour, so a change of colour alone changes
    // the hash.
    mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      // A texture counts by its id, not its pixels: new pixels under the same id do not by
      // themselves change the hash.
      mix(&cmd.TextureId, sizeof cmd.TextureId);
      mix(&cmd.ElemCount, sizeof cmd.ElemCount);
    }
  }
  return hash;
}

}  // namespace

// Both report switches go by the variable's presence, so even an empty value turns them on.
// screenshot_ is built from the member windowOptions_, which is declared earlier and so is ready
// by then.
DesktopLoop::DesktopLoop(const WindowOptions& windowOptions)
    : started_(Clock::now()),
      programStarted_(ProgramStart()),
      reportTimes_(std::getenv("KIVORA_REPORT_FIRST_FRAME") != nullptr),
      frameCosts_(std::getenv("KIVORA_REPORT_FRAMES") ? std::make_unique<FrameCosts>() : nullptr),
      windowOptions_(windowOptions),
      screenshot_(windowOptions_) {}

// After Run this is a second call, which ShutDown allows; after a failed Start it is the first.
DesktopLoop::~DesktopLoop() { ShutDown(); }

// [SECTION] Start-up and shut-down

bool DesktopLoop::Start(AppOptions options) {
  // libcurl loads while the window and its renderer come up, rather than with the app's first
  // request, in the first frame. It starts once SDL's video is up: loading takes the dynamic
  // loader's lock, which SDL's start also needs, and would hold it for most of that start.
  std::jthread curlLoader;
  // curlLoader is declared outside this block, so on the early return its destructor still waits
  // for a load that has begun.
  try {
    window_ = std::make_unique<DesktopWindow>(
        windowOptions_, [this](const char* what) { ReportPhase(what); },
        [&curlLoader] { curlLoader = std::jthread([] { platform::CurlHttp::LoadLibraryAhead(); }); });
  } catch (const WindowError& error) {
    // The window's messages bring their own newline.
    std::fputs(error.what(), stderr);
    return false;
  }
  if (reportTimes_)
    std::fprintf(stderr, "kivora: %s renderer, font atlas %dx%d\n", window_->RendererName().c_str(),
                 window_->AtlasSize().first, window_->AtlasSize().second);

  // Made before the picker's and the opener's callbacks, which post jobs here; TakeEvents runs
  // those jobs on the loop's thread.
  mainThread_ = std::make_unique<MainThreadQueue>();
  // Only the picker gets the resolved folder; options.dataDir goes to the host as given, even when
  // empty.
  std::filesystem::path dataDir =
      options.dataDir.empty() ? platform::Files::DefaultDataFolder() : options.dataDir;
  picker_ = std::make_unique<ZenityImagePicker>(
      dataDir, [this](std::function<void()> job) { mainThread_->Post(std::move(job)); });
  // The options hold plain pointers to what this loop owns. ShutDown resets host_ before any of
  // these objects is destroyed.
  options.urlOpener = &urlOpener_;
  options.imagePicker = picker_.get();
  // KIVORA_NOTIFICATIONS=banner shows notifications in the window even where the desktop has a
  // notification service, to look at the banner.
  const char* notificationsEnv = std::getenv("KIVORA_NOTIFICATIONS");
  notifications_ =
      std::make_unique<DesktopNotifications>([this] { SDL_RaiseWindow(window_->Handle()); },
                                             notificationsEnv && std::string(notificationsEnv) == "banner"
                                                 ? DesktopNotifications::Service::BannerOnly
                                                 : DesktopNotifications::Service::Desktop);
  // The picker and the URL opener tell the patient themselves when the desktop fails them, in
  // the language the app shows.
  auto notice = std::make_shared<TroubleNotice>(*notifications_);
  // Both copies of the lambda share one notice. The language is read when a trouble occurs, so a
  // later change of language counts.
  TroubleReport tellTrouble = [notice](DesktopTrouble trouble) {
    notice->Tell(DesktopTroubleText(trouble, app::ModulesScript::language));
  };
  picker_->OnTrouble(tellTrouble);
  urlOpener_.OnTrouble(tellTrouble, [this](std::function<void()> job) { mainThread_->Post(std::move(job)); });
  options.pushService = true;
  options.presenter = notifications_.get();
  options.captureLog = false;
  options.virtualClock = false;
  // In renderer pixels, not window points, the same measure HandleEvent stores after a resize.
  auto [drawableW, drawableH] = window_->DrawableSize();
  options.screen = {drawableW, drawableH};

  // Joined before the host exists, so the load is over before the app can make a request. The
  // thread has been started by now, because the window's constructor calls the video-up callback
  // before it returns.
  curlLoader.join();
  try {
    host_ = std::make_unique<AppHost>(options);
  } catch (const platform::LayoutError& error) {
    std::fprintf(stderr, "kivora: %s\n", error.what());
    ReportPhase("layout and components");
    return false;
  }
  ReportPhase("layout and components");
  // The log belongs to the host; until here the notifier writes to stderr.
  notifications_->SetLog(&host_->Log());

  renderer_ = std::make_unique<WidgetRenderer>(
      host_->Runtime(), window_->Fonts(),
      TextureCache::Ops{[this](const platform::Image& image) { return window_->MakeTexture(image); },
                        DesktopWindow::DestroyTexture});
  banner_ = std::make_unique<NotificationBanner>(*notifications_, window_->Fonts());
  // Set only now because Render uses both renderer_ and banner_.
  host_->Runtime().SetRenderer([this] { Render(); });
  return true;
}

// Start may have stopped halfway, so each pointer is checked. The render callback, which captures
// this loop, and the queued jobs are dropped before the host goes.
void DesktopLoop::ShutDown() {
  if (frameCosts_ && !frameCosts_->Empty()) {
    std::fprintf(stderr, "kivora: %s\n", frameCosts_->Summary().c_str());
    // Keeps the destructor's call from printing the summary again.
    frameCosts_.reset();
  }
  if (host_) host_->Runtime().SetRenderer({});
  if (mainThread_) mainThread_->Drop();
  host_.reset();  // components and their pictures go before the textures and the renderer
}

void DesktopLoop::ReportPhase(const char* what) const {
  // Times are cumulative: phases at 80 ms and 120 ms mean the second came 40 ms after the first.
  if (reportTimes_)
    std::fprintf(stderr, "kivora: %s at %.1f ms\n", what,
                 std::chrono::duration<double, std::milli>(Clock::now() - programStarted_).count());
}

double DesktopLoop::SecondsSince(Clock::time_point from, Clock::time_point to) const {
  return std::chrono::duration<double>(to - from).count();
}

// [SECTION] The loop

int DesktopLoop::Run() {
  platform::CurlHttp& http = host_->Curl();
  // Leaves the time spent in Start out of the first frame's dt.
  lastFrame_ = Clock::now();
  while (running_) {
    // Read once per pass, so the wait, the polling and both pacing decisions go by the same answer
    // even if a transfer ends meanwhile.
    bool inFlight = http.InFlight() > 0;
    int timeoutMs = pacer_.SleepMs(Pacing(SecondsSince(lastFrame_), inFlight));
    bool woke = TakeEvents(timeoutMs, inFlight);
    if (!running_) break;
    if (PollSilentSources(inFlight)) woke = true;

    Clock::time_point now = Clock::now();
    double dt = SecondsSince(lastFrame_, now);
    double sinceStart = SecondsSince(started_, now);
    // Read afresh, since the events and jobs just handled may have changed what the pacer looks
    // at.
    PacingInput input = Pacing(dt, inFlight);
    // Replaces Pacing's own, slightly later reading, so arming and pacing use the same instant as
    // the frame.
    input.untilCapture = screenshot_.UntilCapture(sinceStart);
    if (input.untilCapture && *input.untilCapture <= 0) screenshot_.Arm();
    // A skipped pass leaves lastFrame_ alone, so no time is lost: a frame at 10.0 s, an idle pass
    // at 10.3 s and a frame at 10.5 s give a dt of 0.5.
    if (!pacer_.FrameNeeded(input, woke)) continue;
    lastFrame_ = now;
    RunFrame(dt, sinceStart, woke);
  }
  ShutDown();
  return exitCode_;
}

// [SECTION] Pacing

PacingInput DesktopLoop::Pacing(double elapsed, bool inFlight) const {
  platform::Runtime& runtime = host_->Runtime();
  platform::Scheduler& tasks = runtime.Tasks();
  PacingInput input;
  // Events kept for a later frame need one, unless they wait for a field still taking the
  // keyboard, which the renderer's own frames see to.
  input.inputQueued = runtime.GetInput().HasQueued() || (events_.HasKept() && !renderer_->HoldsKeyboard());
  input.frameWaiter = tasks.AnyFrameWaiter();
  input.rendererBusy = renderer_->Busy();
  input.drawingChanged = drawingChanged_;
  input.requestWaiter = tasks.AnyUntilPending();
  input.inFlight = inFlight;
  input.background = host_->Curl().BackgroundInFlight() > 0 || notifications_->NeedsPumping();
  if (platform::ServicePushClient* push = host_->ServicePush()) input.untilPush = push->UntilDue();
  // A negative deadline means no timer. With a deadline of 12.0, a runtime time of 11.5 and 0.2 s
  // elapsed, 0.3 s remain.
  if (double deadline = tasks.NextDeadline(); deadline >= 0)
    input.untilTimer = deadline - (runtime.Time() + elapsed);
  input.untilCapture = screenshot_.UntilCapture(SecondsSince(started_));
  return input;
}

// [SECTION] Events

bool DesktopLoop::TakeEvents(int timeoutMs, bool inFlight) {
  bool woke = false;
  events_.Begin(renderer_->HoldsKeyboard());
  // Kept events are replayed before new ones are read, so they stay ahead of them.
  events_.ReplayKept([&](const SDL_Event& kept) {
    woke = true;
    HandleEvent(kept);
  });
  SDL_Event event;
  bool have = false;
  if (inFlight && timeoutMs != 0) {
    // Sockets wake the loop while transfers run; window events are polled right after.
    host_->Curl().Wait(timeoutMs);
    have = SDL_PollEvent(&event) != 0;
  } else {
    // SDL takes 0 as a plain poll and -1 as a wait without limit.
    have = SDL_WaitEventTimeout(&event, timeoutMs) != 0;
  }
  while (have) {
    woke = true;
    // An event that is not taken now is left to a later frame, yet still counts as having woken
    // the loop.
    if (events_.Take(event)) HandleEvent(event);
    have = SDL_PollEvent(&event) != 0;
  }
  // Runs on each pass, even when no event came.
  mainThread_->RunAll();
  return woke;
}

void DesktopLoop::HandleEvent(const SDL_Event& e) {
  ImGui_ImplSDL2_ProcessEvent(&e);
  window_->PointerEvent(e);
  switch (e.type) {
    case SDL_QUIT:
      running_ = false;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE && e.window.windowID == SDL_GetWindowID(window_->Handle()))
        running_ = false;
      // The window's pixels may be stale although the drawing is the same, so the hash test must
      // not skip the next present.
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        mustPresent_ = true;
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        auto [w, h] = window_->DrawableSize();
        host_->Screen() = {w, h};
      }
      break;
    case SDL_MOUSEMOTION:
      renderer_->PointerMoved(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // A button event carries its own position, so the renderer has the pointer's place even
      // without a motion event before it.
      renderer_->PointerMoved(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // Escape is the device's back key.
      if (e.key.keysym.sym == SDLK_ESCAPE && !e.key.repeat &&
          (e.type == SDL_KEYUP || !renderer_->WantsEscape())) {
        // Presses are dropped while the renderer wants Escape, but releases pass regardless, so a
        // key the runtime saw go down does not stay held.
        if (e.type == SDL_KEYDOWN) {
          host_->Runtime().GetInput().QueueKeyDown(platform::Key::Escape);
        } else {
          host_->Runtime().GetInput().QueueKeyUp(platform::Key::Escape);
        }
      }
      break;
    default:
      break;
  }
}

bool DesktopLoop::PollSilentSources(bool inFlight) {
  bool brought = false;
  if (notifications_->Pump()) {
    brought = true;
    // Pump returns true when a banner's time ran out, and the window must be redrawn without it.
    mustPresent_ = true;
  }
  platform::CurlHttp& http = host_->Curl();
  if (!inFlight && http.BackgroundInFlight() > 0) {
    // Only a finished transfer counts as news; a poll that merely moved bytes does not.
    std::uint64_t completions = http.Completions();
    http.Poll();
    brought = brought || http.Completions() != completions;
  }
  return brought;
}

// [SECTION] Frame

void DesktopLoop::RunFrame(double dt, double sinceStart, bool woke) {
  platform::Runtime& runtime = host_->Runtime();
  runtime.Frame(dt);
  if (startReport_.Watching())
    startReport_.AfterFrame(host_->Curl().InFlight(), runtime.Tasks().AnyUntilPending());
  pacer_.FrameRan(woke);
  if (runtime.QuitRequested()) running_ = false;
  // Asked after the runtime's frame, because the capture itself happens in Render.
  switch (screenshot_.AfterFrame(sinceStart)) {
    case ScreenshotMode::Outcome::Written:
      std::fprintf(stderr, "kivora: screenshot written to %s\n", screenshot_.Path().c_str());
      running_ = false;
      break;
    case ScreenshotMode::Outcome::Failed:
      std::fprintf(stderr, "kivora: cannot write the screenshot %s\n", screenshot_.Path().c_str());
      exitCode_ = 1;
      running_ = false;
      break;
    case ScreenshotMode::Outcome::Pending:
      break;
  }
}

// [SECTION] Render

void DesktopLoop::Render() {
  const Clock::time_point began = Clock::now();
  window_->BeginFrame();
  // The inset is set before the tree is built, so the tree is laid out with the banner's current
  // height.
  renderer_->SetTopInset(banner_->Inset());
  renderer_->Build();
  banner_->Build();
  ImDrawData* data = window_->EndFrame();
  std::uint64_t hash = HashDrawData(data);
  // What ImGui settles over more than one frame (a window's size, a scroll it was asked for)
  // shows as a drawing that still changes: the next frame is drawn too, until it holds still.
  drawingChanged_ = hash != presentedHash_;
  // Returning is possible only after EndFrame, since ImGui needs each begun frame ended. An armed
  // screenshot forces the drawing because it reads this frame's pixels.
  if (hash == presentedHash_ && !mustPresent_ && !screenshot_.Armed()) return;
  presentedHash_ = hash;
  mustPresent_ = false;
  window_->Draw(data);
  const Clock::duration drawing = Clock::now() - began;
  if (screenshot_.Armed()) {
    // Pixels per layout unit: a UI scale of 1.5 with 1350 pixels across 675 points gives 3. The
    // lower bound of 1 avoids dividing by zero.
    float pixelsPerUnit = window_->Fonts().UiScale() * static_cast<float>(window_->DrawableSize().first) /
                          std::max(1.0f, window_->DisplayWidth());
    // Between Draw and Swap, because SDL does not keep the drawn pixels valid after presenting.
    screenshot_.CaptureIfArmed(*window_, renderer_->LastPlaced(), pixelsPerUnit);
  }
  // Swap's result leaves out its sleep for the refresh rate, and the capture lies outside both
  // measurements, so neither inflates the frame's cost.
  const Clock::duration presenting = window_->Swap();
  if (frameCosts_) frameCosts_->Add(std::chrono::duration<double, std::milli>(drawing + presenting).count());
  if (!firstPresented_) {
    firstPresented_ = true;
    if (reportTimes_)
      std::fprintf(stderr, "kivora: first frame presented after %.1f ms\n",
                   std::chrono::duration<double, std::milli>(Clock::now() - programStarted_).count());
  }
}

}  // namespace kivora::frontends
