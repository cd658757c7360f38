#include "frontends/app_host.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/app_components.hpp"
#include "app/config/deployment_settings.hpp"
#include "app/state/modules_script.hpp"
#include "platform/curl_http.hpp"
#include "platform/services.hpp"

#ifndef KIVORA_LAYOUT_FILE
#define KIVORA_LAYOUT_FILE "layout/kivora.layout.json"
#endif

namespace kivora::frontends {

std::filesystem::path DefaultLayoutFile() {
  if (const char* env = std::getenv("KIVORA_LAYOUT"); env && *env) return env;
  return KIVORA_LAYOUT_FILE;
}

std::string ParseAppOption(int argc, char** argv, int& i, AppOptions& options) {
  std::string_view arg = argv[i];
  auto value = [&](std::string& out) -> bool {
    if (i + 1 >= argc) return false;
    out = argv[++i];
    return true;
  };
  std::string text;
  if (arg == "--data-dir") {
    if (!value(text)) return "--data-dir needs a folder";
    options.dataDir = text;
  } else if (arg == "--layout") {
    if (!value(text)) return "--layout needs a file";
    options.layoutFile = text;
  } else if (arg == "--backend") {
    if (!value(text) || text.empty()) return "--backend needs a URL";
    options.backendUrl = text;
  } else if (arg == "--screen") {
    if (!value(text)) return "--screen needs WxH";
    int w = 0, h = 0;
    char x = 0;
    if (std::sscanf(text.c_str(), "%d%c%d", &w, &x, &h) != 3 || x != 'x' || w <= 0 || h <= 0) {
      return "--screen needs WxH with positive numbers, got \"" + text + "\"";
    }
    options.screen = {w, h};
  } else if (arg == "--now") {
    platform::WallTime now;
    if (!value(text) || !platform::ParseIsoUtc(text, now))
      return "--now needs an ISO-8601 time such as 2026-12-22T10:00:00Z";
    options.now = now;
  } else if (arg == "--seed") {
    if (!value(text)) return "--seed needs a number";
    char* end = nullptr;
    unsigned long long seed = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') return "--seed needs a number, got \"" + text + "\"";
    options.seed = seed;
  } else {
    return "unknown";
  }
  return "";
}

AppHost::AppHost(const AppOptions& options)
    : log_(options.captureLog, options.captureLog ? nullptr : stderr) {
  std::filesystem::path dataDir =
      options.dataDir.empty() ? platform::Files::DefaultDataFolder() : options.dataDir;
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  files_ = std::make_unique<platform::Files>(dataDir);
  prefs_ = std::make_unique<platform::FilePrefs>(dataDir / "prefs.json", log_);
  if (options.seed) random_.Seed(*options.seed);
  screen_ = options.screen;

  std::string backend = options.backendUrl;
  if (backend.empty()) {
    if (const char* env = std::getenv("KIVORA_BACKEND_URL"); env && *env) backend = env;
  }
  app::OverrideBackendBaseUrl(settings_, backend);

  // Beside the preferences, in a file of its own: the preference store keeps exactly its keys.
  session_ = std::make_unique<platform::Session>(dataDir / platform::kSessionFileName,
                                                 settings_.backendBaseUrl, log_);
  http_ = std::make_unique<platform::CurlHttp>(options.http);
  http_->SetSession(session_.get());
  app::RegisterAppComponents(registry_, settings_);
  platform::Services services;
  services.log = &log_;
  services.prefs = prefs_.get();
  services.files = files_.get();
  services.http = http_.get();
  services.random = &random_;
  services.urlOpener = options.urlOpener ? options.urlOpener : &urlOpener_;
  services.imagePicker = options.imagePicker ? options.imagePicker : &picker_;
  services.screen = &screen_;
  services.session = session_.get();
  // The wall clock needs the runtime's time, and the runtime needs the services: the clock reads
  // the runtime through a pointer set right after.
  auto* runtimeSlot = &runtime_;
  if (options.pushService) {
    platform::ServicePushClient::Clock clock;
    if (options.virtualClock) {
      clock = [runtimeSlot] { return *runtimeSlot ? (*runtimeSlot)->Time() : 0.0; };
    } else {
      // The window polls the client between frames too, when the runtime's time stands still.
      auto start = std::chrono::steady_clock::now();
      clock = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      };
    }
    auto client = std::make_unique<platform::ServicePushClient>(*http_, log_, *files_,
                                                                settings_.backendBaseUrl, std::move(clock));
    client->SetPresenter(options.presenter);
    servicePush_ = client.get();
    push_ = std::move(client);
  } else {
    auto client = std::make_unique<platform::RecordingPushClient>();
    recordingPush_ = client.get();
    push_ = std::move(client);
  }
  services.push = push_.get();
  if (options.virtualClock || options.now) {
    platform::WallTime start = options.now.value_or(std::chrono::system_clock::now());
    wallClock_ = std::make_unique<platform::VirtualWallClock>(
        start, [runtimeSlot] { return *runtimeSlot ? (*runtimeSlot)->Time() : 0.0; });
  } else {
    wallClock_ = std::make_unique<platform::SystemWallClock>();
  }
  services.wallClock = wallClock_.get();

  app::ModulesScript::ResetToInitialValues();
  runtime_ = std::make_unique<platform::Runtime>(services, registry_);
  runtime_->LoadLayoutFile(options.layoutFile.empty() ? DefaultLayoutFile() : options.layoutFile);
}

AppHost::~AppHost() { runtime_.reset(); }

}  // namespace kivora::frontends
