#pragma once
// Puts the app together on the device services: the data folder, the preference file, the log,
// the clocks and the runtime with the layout loaded. Both frontends start the app through it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/config/deployment_settings.hpp"
#include "platform/component_registry.hpp"
#include "platform/curl_http.hpp"
#include "platform/debug_log.hpp"
#include "platform/device.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/prefs.hpp"
#include "platform/push_client.hpp"
#include "platform/random.hpp"
#include "platform/rotating_log_file.hpp"
#include "platform/runtime.hpp"
#include "platform/service_push_client.hpp"
#include "platform/session.hpp"
#include "platform/wall_clock.hpp"

namespace kivora::frontends {

struct AppOptions {
  std::filesystem::path dataDir;     // empty: the default data folder
  std::filesystem::path layoutFile;  // empty: the layout shipped with the build
  std::string backendUrl;            // empty: KIVORA_BACKEND_URL, else the built-in address
  platform::ScreenSize screen;
  bool virtualClock = false;              // the wall clock follows the runtime's virtual time
  std::optional<platform::WallTime> now;  // its start; empty: the system clock at start
  std::optional<std::uint64_t> seed;
  bool captureLog = true;
  // The log's lines also on stderr (--verbose); they always go to kAppLogFileName in the data folder.
  bool verbose = false;
  platform::CurlHttpOptions http;
  // The window's own URL opener and gallery picker; empty: the recording ones.
  platform::UrlOpener* urlOpener = nullptr;
  platform::ImagePicker* imagePicker = nullptr;
  // The push client: the service client that talks to the push service under the backend base
  // address, or (false) the recording one, for tests and automation where no service runs.
  bool pushService = false;
  // Where the service client shows notifications; empty: nowhere (the automation opens them).
  platform::NotificationPresenter* presenter = nullptr;
};

// The app's log in the data folder, rotated to "<name>.1" past platform::RotatingLogFile::kDefaultCap.
inline constexpr const char* kAppLogFileName = "kivora.log";

// Parses the options shared by both frontends; returns an error text for a bad one, "" when it
// consumed argv[i] (and maybe its value), or "unknown" when the option is not one of these.
// A --data-dir is made here, so that one that cannot be made or written is a bad option.
std::string ParseAppOption(int argc, char** argv, int& i, AppOptions& options);

// "WxH" with two positive whole numbers and nothing else; false otherwise.
bool ParseSize(const std::string& text, int& width, int& height);

// $KIVORA_LAYOUT, else kivora.layout.json in the program's data folder (platform/resource_paths.hpp).
std::filesystem::path DefaultLayoutFile();

class AppHost {
 public:
  // Throws platform::LayoutError when the layout does not load.
  explicit AppHost(const AppOptions& options);
  ~AppHost();

  platform::Runtime& Runtime() { return *runtime_; }
  platform::DebugLog& Log() { return log_; }
  const std::filesystem::path& LogFile() const { return logFile_->Path(); }
  platform::Prefs& Prefs() { return *prefs_; }
  platform::Session& Session() { return *session_; }
  platform::Http* Http() { return http_.get(); }
  platform::CurlHttp& Curl() { return *http_; }
  platform::RecordingUrlOpener& UrlOpener() { return urlOpener_; }
  platform::RecordingImagePicker& ImagePicker() { return picker_; }
  platform::PushClient& Push() { return *push_; }
  // Null unless the options asked for the service client.
  platform::ServicePushClient* ServicePush() { return servicePush_; }
  platform::RecordingPushClient* RecordingPush() { return recordingPush_; }
  platform::ScreenSize& Screen() { return screen_; }
  const app::DeploymentSettings& Settings() const { return settings_; }

 private:
  // Before the log: the log writes to it until the log itself goes.
  std::unique_ptr<platform::RotatingLogFile> logFile_;
  platform::DebugLog log_;
  std::unique_ptr<platform::Files> files_;
  std::unique_ptr<platform::FilePrefs> prefs_;
  std::unique_ptr<platform::Session> session_;
  std::unique_ptr<platform::CurlHttp> http_;
  platform::Random random_;
  std::unique_ptr<platform::WallClock> wallClock_;
  platform::RecordingUrlOpener urlOpener_;
  platform::RecordingImagePicker picker_;
  std::unique_ptr<platform::PushClient> push_;
  platform::ServicePushClient* servicePush_ = nullptr;
  platform::RecordingPushClient* recordingPush_ = nullptr;
  platform::ScreenSize screen_;
  // Handed to the components through their factories; lives as long as they do.
  app::DeploymentSettings settings_;
  platform::ComponentRegistry registry_;
  std::unique_ptr<platform::Runtime> runtime_;
};

}  // namespace kivora::frontends
