#pragma once
// Runs the whole app (real layout, real runtime, virtual clock) in a fresh temporary data folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/backend/connection_script.hpp"
#include "app/shell/canvas_script.hpp"
#include "frontends/app_host.hpp"
#include "platform/widget.hpp"

namespace kivora::testing {

class AppFixture : public ::testing::Test {
 protected:
  static constexpr double kFrame = 1.0 / 60.0;

  AppFixture() {
    dataDir = std::filesystem::temp_directory_path() /
              ("kivora-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
  }
  // Before the members of a derived fixture go: a scripted server waits for open connections.
  void TearDown() override { host.reset(); }
  ~AppFixture() override {
    host.reset();
    std::filesystem::remove_all(dataDir);
  }

  // Starts the app; prefs written before this act as the device's saved preferences.
  void Launch(frontends::AppOptions options = {}) {
    options.dataDir = dataDir;
    options.virtualClock = true;
    host = std::make_unique<frontends::AppHost>(options);
    canvas = host->Runtime().Root().FindChild("App")->GetComponent<app::CanvasScript>();
    connection = canvas->GetComponent<app::ConnectionScript>();
  }
  // The part of the backend client a test drives or reads, e.g. Flow<app::Inbox>().
  template <typename Part>
  Part& Flow() const {
    return connection->Flow<Part>();
  }
  void SavePref(const std::string& key, const std::string& value) {
    platform::DebugLog log;
    platform::FilePrefs(dataDir / "prefs.json", log).SetString(key, value);
  }

  // Runs frames, letting the HTTP client wait a little between them, until done() holds or
  // `timeout` of real time has passed; false on time-out.
  template <typename Done>
  bool PumpUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      host->Curl().Wait(5);
      host->Runtime().Frame(kFrame);
    }
    return true;
  }
  // Runs frames until no request is in flight and no task waits on one.
  bool Settle() {
    return PumpUntil(
        [this] { return host->Http()->InFlight() == 0 && !host->Runtime().Tasks().AnyUntilPending(); });
  }

  // Presses a button of the layout as a user does: the click waits in the input queue and its
  // listeners, the layout's bindings among them, run in the next frame's input step. A node no
  // user could press (no button, or not shown) fails the test instead.
  void ClickButton(const std::string& path) {
    platform::Widget* node = host->Runtime().Resolve(path);
    ASSERT_NE(node, nullptr) << "no node at " << path;
    ASSERT_TRUE(node->button.has_value()) << path << " is not a button";
    ASSERT_TRUE(node->ActiveInHierarchy()) << path << " is not shown";
    host->Runtime().GetInput().QueueClick(node);
    Frames(1);
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) host->Runtime().Frame(kFrame);
  }
  // Runs frames until `seconds` of virtual time have passed since launch.
  void AdvanceTo(double seconds) {
    while (host->Runtime().Time() < seconds - 1e-9) host->Runtime().Frame(kFrame);
  }
  std::vector<int> ShownScreens() const {
    std::vector<int> shown;
    for (int i = 0; i < app::CanvasScript::kScreenCount; ++i) {
      if (canvas->Canvas[static_cast<std::size_t>(i)]->Active()) shown.push_back(i);
    }
    return shown;
  }
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const auto& line : host->Log().Take()) texts.push_back(line.text);
    return texts;
  }

  std::filesystem::path dataDir;
  std::unique_ptr<frontends::AppHost> host;
  app::CanvasScript* canvas = nullptr;
  app::ConnectionScript* connection = nullptr;

 private:
  static inline int counter = 0;
};

}  // namespace kivora::testing
