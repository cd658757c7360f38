#pragma once
// The whole app for a fuzz target: headless, on a virtual clock, in a scratch data folder,
// against a backend of the target's own on 127.0.0.1. A target starts it once per process.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/backend/connection_script.hpp"
#include "app/shell/canvas_script.hpp"
#include "frontends/app_host.hpp"
#include "fuzz/any_path_server.hpp"
#include "fuzz/fuzz_input.hpp"

namespace kivora::fuzz {

struct App {
  App() {
    dataDir = std::filesystem::temp_directory_path() / ("kivora-fuzz-app-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    frontends::AppOptions options;
    options.captureLog = true;
    options.dataDir = dataDir;
    options.virtualClock = true;
    options.seed = 21;
    options.backendUrl = server.BaseUrl();
    options.layoutFile = KIVORA_LAYOUT_FILE;
    host = std::make_unique<frontends::AppHost>(options);
    canvas = host->Runtime().Root().FindChild("App")->GetComponent<app::CanvasScript>();
    connection = canvas->GetComponent<app::ConnectionScript>();
    host->Runtime().Frame(kFrame);
  }
  ~App() {
    host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dataDir, ignored);
  }
  // Runs frames until no request is in flight and no task waits on one; a flow that does not
  // settle within the time-out is a hang.
  void Settle() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (host->Http()->InFlight() > 0 || host->Runtime().Tasks().AnyUntilPending()) {
      Check(std::chrono::steady_clock::now() < deadline, "a flow settles");
      host->Curl().Wait(2);
      host->Runtime().Frame(kFrame);
    }
    host->Runtime().Frame(kFrame);
    host->Log().Take();
  }

  static constexpr double kFrame = 1.0 / 60.0;
  AnyPathServer server;
  std::filesystem::path dataDir;
  std::unique_ptr<frontends::AppHost> host;
  app::CanvasScript* canvas = nullptr;
  app::ConnectionScript* connection = nullptr;
};

}  // namespace kivora::fuzz
