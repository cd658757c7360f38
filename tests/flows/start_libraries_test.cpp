// What a headless start maps: none of the window's libraries ever, and libcurl only once the app
// sends its first request. Read from the running program's /proc/PID/maps.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/headless_session.hpp"
#include "support/scratch_folder.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

// The file names of the shared objects a running program has mapped.
std::set<std::string> MappedLibraries(pid_t pid) {
  std::set<std::string> names;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
      names.insert(line.substr(slash + 1));
  }
  return names;
}

bool AnyStartsWith(const std::set<std::string>& names, const std::string& prefix) {
  for (const std::string& name : names)
    if (name.starts_with(prefix)) return true;
  return false;
}

const std::vector<std::string> kWindowLibraries = {"libSDL2", "libGL", "libEGL", "libX11", "libxcb",
                                                    "libwayland", "libasound", "libpulse", "kivora-window"};

TEST(StartLibrariesTest, AStartMapsNoWindowLibraryAndLibcurlOnlyWithItsFirstRequest) {
  support::ScriptedServer server;  // every route answers 404: enough for a request to be made
  struct Case {
    const char* what;
    bool backendOption;  // --backend also starts the push client, which registers the device at once
    bool sends;
  };
  for (const Case& c : {Case{"a first start with the backend from the environment, which sends nothing", false, false},
                        Case{"a first start with --backend, which registers for push", true, true}}) {
    SCOPED_TRACE(c.what);
    support::ScratchFolder data("start-libraries");
    std::vector<std::string> args{"--data-dir", data.Path().string()};
    if (c.backendOption) args.insert(args.end(), {"--backend", server.BaseUrl()});
    support::HeadlessChild app(KIVORA_BINARY, args, {.environment = {{"KIVORA_BACKEND_URL", server.BaseUrl()}}, .quietErrors = false});
    ASSERT_NE(app.Send(R"({"cmd":"settle","timeout":20})"), "");
    const std::set<std::string> mapped = MappedLibraries(app.Pid());
    ASSERT_TRUE(AnyStartsWith(mapped, "libc.so")) << "the maps were not read";
    for (const std::string& library : kWindowLibraries) EXPECT_FALSE(AnyStartsWith(mapped, library)) << library;
    EXPECT_EQ(AnyStartsWith(mapped, "libcurl"), c.sends);
    // Between commands no frame runs, so a started request need not have reached the server yet.
    if (!c.sends) {
      EXPECT_EQ(server.RequestCount(), 0u);
    }
    EXPECT_NE(app.Send(R"({"cmd":"exit"})"), "");
  }
}

}  // namespace
}  // namespace kivora::testing
