// The app's push client on the push service's poll answers: the input is the body of a poll's
// answer. The client registers (the service hands out a device id), polls, and reads the
// answer; once it has polled again (or paused after an answer it refused), the answer has been
// handled. The service is a server of this target's own on 127.0.0.1; the clock is virtual.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "fuzz/any_path_server.hpp"
#include "fuzz/fuzz_input.hpp"
#include "platform/curl_http.hpp"
#include "platform/debug_log.hpp"
#include "platform/files.hpp"
#include "platform/service_push_client.hpp"
#include "wire/push.hpp"

using namespace kivora;

namespace {

constexpr const char* kDeviceId = "0123456789abcdef0123456789abcdef";

struct Service {
  Service() {
    server.SetBodyFor(wire::kPushRegisterPath, std::string(kDeviceId) + "\n");
    server.SetBodyFor(wire::kPushTagsPath, "OK");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  ~Service() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  fuzz::AnyPathServer server;
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kivora-fuzz-push-" + std::to_string(::getpid()));
  platform::CurlHttp http;
  platform::DebugLog log;
  platform::Files files{folder};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  service.server.SetBodyFor(wire::kPushPollPath, std::string(reinterpret_cast<const char*>(data), size));
  double now = 0;
  auto client = std::make_unique<platform::ServicePushClient>(service.http, service.log, service.files,
                                                              service.server.BaseUrl(), [&now] { return now; });
  client->StartInit(wire::kDemoPushAppId).HandleNotificationReceived([](const platform::PushNotification&) {}).EndInit();
  const std::size_t pollsBefore = service.server.Answered(wire::kPushPollPath);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  // Handled once a second poll has been answered: the client reads an answer before it polls again.
  while (service.server.Answered(wire::kPushPollPath) < pollsBefore + 2) {
    fuzz::Check(std::chrono::steady_clock::now() < deadline, "the client polls again");
    service.http.Wait(2);
    service.http.Poll();
    client->Poll();
    // Past any pause after a refused answer.
    now += 0.25;
  }
  client.reset();
  service.log.Take();
  return 0;
}
