/*
 * Turns command-line options into an AppOptions value and builds the running app from it.
 * ParseAppOption handles one option per call and checks its value before storing it. The AppHost
 * constructor then creates the services in dependency order, gathers raw pointers to them in one
 * Services value, and starts the runtime with it before loading the layout. The host owns what
 * those pointers refer to, apart from the URL opener, image picker and presenter a caller may
 * supply, so those must outlive it.
 */
#include "frontends/app_host.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/app_components.hpp"
#include "app/config/deployment_settings.hpp"
#include "app/state/modules_script.hpp"
#include "platform/curl_http.hpp"
#include "platform/resource_paths.hpp"
#include "platform/services.hpp"

namespace kivora::frontends {

// A variable that is set but empty counts as unset. The path is returned without checking that the
// file exists.
std::filesystem::path DefaultLayoutFile() {
  if (const char* env = std::getenv("KIVORA_LAYOUT"); env && *env) return env;
  return platform::ResourceDirectory() / "kivora.layout.json";
}

bool ParseSize(const std::string& text, int& width, int& height) {
  auto number = [](std::string_view digits, int& out) {
    // Six digits cap the value at 999999, so the multiplication below cannot overflow an int.
    if (digits.empty() || digits.size() > 6) return false;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    // Written before the zero check, so "0x720" sets width to 0 and still returns false; callers
    // must ignore both outputs on failure.
    out = value;
    return value > 0;
  };
  std::string_view all = text;
  auto x = all.find('x');
  if (x == std::string_view::npos) return false;
  // The split is at the first 'x': "1280x720" gives 1280 and 720, while "1x2x3" leaves "2x3" for
  // the height and fails on its 'x'.
  return number(all.substr(0, x), width) && number(all.substr(x + 1), height);
}

namespace {

// An address with a scheme the HTTP client speaks and a host after it.
bool IsHttpUrl(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.substr(0, scheme.size()) == scheme) {
      std::string_view rest = url.substr(scheme.size());
      return !rest.empty() && rest.front() != '/' && rest.find_first_of(" \t\r\n") == std::string_view::npos;
    }
  }
  return false;
}

// Makes the folder and proves a file can be written in it; "" or what went wrong.
std::string PrepareDataDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.message();
  if (!std::filesystem::is_directory(dir, ec)) return "not a folder";
  // An existing folder may still be read-only, so only opening a file for writing settles it. A
  // failure to remove the probe afterwards is not reported.
  std::filesystem::path probe = dir / ".kivora-write-check";
  std::FILE* file = std::fopen(probe.c_str(), "w");
  if (!file) return "cannot write in it";
  std::fclose(file);
  std::filesystem::remove(probe, ec);
  return "";
}

}  // namespace

std::string ParseAppOption(int argc, char** argv, int& i, AppOptions& options) {
  std::string_view arg = argv[i];
  auto value = [&](std::string& out) -> bool {
    if (i + 1 >= argc) return false;
    // Advances the caller's index, so its loop steps over the value and does not read it as the
    // next option.
    out = argv[++i];
    return true;
  };
  std::string text;
  if (arg == "--data-dir") {
    if (!value(text) || text.empty()) return "--data-dir needs a folder";
    if (std::string problem = PrepareDataDir(text); !problem.empty())
      return "--data-dir \"" + text + "\" cannot be used: " + problem;
    options.dataDir = text;
  } else if (arg == "--layout") {
    if (!value(text)) return "--layout needs a file";
    options.layoutFile = text;
  } else if (arg == "--backend") {
    if (!value(text) || text.empty()) return "--backend needs a URL";
    if (!IsHttpUrl(text)) return "--backend needs an http:// or https:// URL, got \"" + text + "\"";
    options.backendUrl = text;
  } else if (arg == "--screen") {
    if (!value(text)) return "--screen needs WxH";
    int w = 0, h = 0;
    if (!ParseSize(text, w, h)) return "--screen needs WxH with positive numbers, got \"" + text + "\"";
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
    // Parsing stops at the first character that is not part of the number, so "12ab" leaves end at
    // 'a' and is refused. Empty text needs its own test because end then already points at the
    // terminator.
    if (text.empty() || *end != '\0') return "--seed needs a number, got \"" + text + "\"";
    options.seed = seed;
  } else if (arg == "--verbose") {
    options.verbose = true;
  } else {
    return "unknown";
  }
  return "";
}

AppHost::AppHost(const AppOptions& options)
    : log_(options.captureLog, options.verbose ? stderr : nullptr) {
  std::filesystem::path dataDir =
      options.dataDir.empty() ? platform::Files::DefaultDataFolder() : options.dataDir;
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  logFile_ = std::make_unique<platform::RotatingLogFile>(dataDir / kAppLogFileName);
  // Attached before the preferences and session are built, since both receive this log.
  log_.SetFile(logFile_.get());
  files_ = std::make_unique<platform::Files>(dataDir);
  prefs_ = std::make_unique<platform::FilePrefs>(dataDir / "prefs.json", log_);
  // Tests whether a seed was given, not its value, so a seed of 0 is applied too.
  if (options.seed) random_.Seed(*options.seed);
  screen_ = options.screen;

  std::string backend = options.backendUrl;
  if (backend.empty()) {
    if (const char* env = std::getenv("KIVORA_BACKEND_URL"); env && *env) backend = env;
  }
  // Has to precede the session, the component registration and the push client, which all take the
  // settings or the base address from them.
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
      // The slot stays null until the runtime is assigned near the end of this constructor; a call
      // before then gets 0.0 instead of dereferencing null.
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
    // Keeps the concrete type reachable, as push_ holds only the base class. The pointer does not
    // own the client, and the one for the other kind stays null.
    servicePush_ = client.get();
    push_ = std::move(client);
  } else {
    auto client = std::make_unique<platform::RecordingPushClient>();
    recordingPush_ = client.get();
    push_ = std::move(client);
  }
  services.push = push_.get();
  // A start time alone also selects the virtual clock; with virtualClock alone it starts from the
  // current system time.
  if (options.virtualClock || options.now) {
    platform::WallTime start = options.now.value_or(std::chrono::system_clock::now());
    wallClock_ = std::make_unique<platform::VirtualWallClock>(
        start, [runtimeSlot] { return *runtimeSlot ? (*runtimeSlot)->Time() : 0.0; });
  } else {
    wallClock_ = std::make_unique<platform::SystemWallClock>();
  }
  services.wallClock = wallClock_.get();

  // A static call, so the values it resets do not belong to this host; it runs before the runtime
  // and layout can use them.
  app::ModulesScript::ResetToInitialValues();
  runtime_ = std::make_unique<platform::Runtime>(services, registry_);
  runtime_->LoadLayoutFile(options.layoutFile.empty() ? DefaultLayoutFile() : options.layoutFile);
}

// The runtime goes first, while the services it points to still exist. reset() also nulls the slot
// before deleting, so a virtual clock read during the teardown returns 0.0 rather than calling
// into a dying runtime.
AppHost::~AppHost() { runtime_.reset(); }

}  // namespace kivora::frontends
