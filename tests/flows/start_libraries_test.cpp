// What a headless start maps: none of the window's libraries ever, and libcurl only once the app
// sends its first request. Read from the running program's /proc/PID/maps.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_folder.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

// kivora --headless as a child, driven one command line at a time.
class HeadlessChild {
 public:
  // `backend`: the backend address, for the program's environment.
  HeadlessChild(const std::vector<std::string>& args, const std::string& backend) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("KIVORA_BACKEND_URL", backend.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(KIVORA_BINARY), const_cast<char*>("--headless")};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(KIVORA_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~HeadlessChild() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  HeadlessChild(const HeadlessChild&) = delete;
  HeadlessChild& operator=(const HeadlessChild&) = delete;

  // The answer line to one command.
  std::string Send(const std::string& command) {
    std::fputs((command + "\n").c_str(), to_);
    std::fflush(to_);
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
  }

  // The file names of the shared objects the program has mapped.
  std::set<std::string> MappedLibraries() const {
    std::set<std::string> names;
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      const auto slash = line.rfind('/');
      if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
        names.insert(line.substr(slash + 1));
    }
    return names;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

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
    HeadlessChild app(args, server.BaseUrl());
    ASSERT_NE(app.Send(R"({"cmd":"settle","timeout":20})"), "");
    const std::set<std::string> mapped = app.MappedLibraries();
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
