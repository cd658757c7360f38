#pragma once
// The window's loop, one step at a time: pacing (how long to wait for the next event), events
// (the window's events into ImGui and the runtime's input queue), the app's frame, and its render
// step (the ImGui frame, the tree, the banner, presenting), between start-up and shut-down.
// The loop sleeps while nothing can change.

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "frontends/app_host.hpp"
#include "frontends/desktop/desktop_app.hpp"
#include "frontends/desktop/desktop_notifications.hpp"
#include "frontends/desktop/desktop_window.hpp"
#include "frontends/desktop/frame_costs.hpp"
#include "frontends/desktop/frame_events.hpp"
#include "frontends/desktop/frame_pacer.hpp"
#include "frontends/desktop/main_thread_queue.hpp"
#include "frontends/desktop/notification_banner.hpp"
#include "frontends/desktop/os_integration.hpp"
#include "frontends/desktop/screenshot_mode.hpp"
#include "frontends/desktop/widget_renderer.hpp"
#include "frontends/start_report.hpp"

namespace kivora::frontends {

class DesktopLoop {
 public:
  explicit DesktopLoop(const WindowOptions& windowOptions);
  DesktopLoop(const DesktopLoop&) = delete;
  DesktopLoop& operator=(const DesktopLoop&) = delete;
  ~DesktopLoop();

  // Opens the window and starts the app in it. False, said on stderr, when the window cannot open
  // or the layout does not load.
  bool Start(AppOptions options);
  // After Start: runs until the window is closed, the app asks to quit or the screenshot is
  // written; returns the process's exit code.
  int Run();

 private:
  using Clock = std::chrono::steady_clock;

  // What the loop knows of the app `elapsed` seconds after the last frame.
  PacingInput Pacing(double elapsed, bool inFlight) const;
  // Waits up to `timeoutMs` for the window's events and handles those of the coming frame; true
  // when any arrived.
  bool TakeEvents(int timeoutMs, bool inFlight);
  // One window event, in the frame it belongs to.
  void HandleEvent(const SDL_Event& event);
  // What wakes no event: a click on a desktop notification, a banner's time running out, the
  // long-poll's answer. True when one of them brought something.
  bool PollSilentSources(bool inFlight);
  void RunFrame(double dt, double sinceStart, bool woke);
  // The runtime's render step.
  void Render();
  void ShutDown();

  void ReportPhase(const char* what) const;
  double SecondsSince(Clock::time_point from, Clock::time_point to = Clock::now()) const;

  const Clock::time_point started_;
  // What the start's reports count from: the program's start, before the window module loaded.
  const Clock::time_point programStarted_;
  const bool reportTimes_;
  // With KIVORA_REPORT_FRAMES set: what each drawn frame cost, told when the window closes.
  std::unique_ptr<FrameCosts> frameCosts_;
  const WindowOptions windowOptions_;

  // In the order they come up; they go in reverse, the window and its renderer last. The
  // renderer's textures go after the app's pictures.
  std::unique_ptr<DesktopWindow> window_;
  std::unique_ptr<MainThreadQueue> mainThread_;
  XdgUrlOpener urlOpener_;
  std::unique_ptr<ZenityImagePicker> picker_;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<WidgetRenderer> renderer_;
  std::unique_ptr<NotificationBanner> banner_;
  std::unique_ptr<AppHost> host_;
  ScreenshotMode screenshot_;

  FramePacer pacer_;
  FrameEvents events_;
  StartReport startReport_;
  Clock::time_point lastFrame_;
  bool running_ = true;
  int exitCode_ = 0;

  // An unchanged frame is not presented again, unless the window needs it (exposed, resized).
  std::uint64_t presentedHash_ = 0;
  bool mustPresent_ = true;
  bool firstPresented_ = false;
  // The last frame drew something other than the one before it.
  bool drawingChanged_ = true;
};

}  // namespace kivora::frontends
