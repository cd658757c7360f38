// A notification's way from the laboratory to the running app: kivora-server on loopback, the
// app (its real push client, real time) registered and long-polling, and `kivora-server admin
// send-push` run from another process. Times, for each of N notifications, the span from the
// command's start to the app's handler logging it, and beside it the command's own run from start
// to exit (the part that only queues the notification). Each notification has a body of its own,
// and the handler must log that body; otherwise the benchmark fails.
//
//   build/bench/app/push_latency [--runs N] [--server path/to/kivora-server]
//
// Output: "push end_to_end_ms command_ms" (medians), after a line for each notification.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontends/app_host.hpp"
#include "support/scratch_folder.hpp"
#include "support/server_process.hpp"
#include "timing.hpp"

using kivora::bench::Clock;
using kivora::bench::Median;
using kivora::bench::Ms;

int main(int argc, char** argv) {
  int runs = 7;
  std::string server = KIVORA_SERVER_BINARY;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    if (flag == "--server") server = argv[i + 1];
  }
  const kivora::support::ScratchFolder scratch("push-bench");
  const auto& work = scratch.Path();
  std::filesystem::create_directories(work / "app");
  if (std::system((server + " seed-demo --data " + (work / "server").string() + " >/dev/null").c_str()) !=
      0) {
    std::fprintf(stderr, "push_latency: cannot seed %s\n", (work / "server").c_str());
    return 1;
  }
  kivora::support::ServerProcess process(server, work / "server", work / "server.log");
  if (process.Port() == 0) {
    std::fprintf(stderr, "push_latency: kivora-server did not start\n");
    return 1;
  }

  kivora::frontends::AppOptions options;
  options.dataDir = work / "app";
  options.backendUrl = "http://127.0.0.1:" + std::to_string(process.Port()) + "/";
  options.pushService = true;
  kivora::frontends::AppHost host(options);
  host.Prefs().SetString("Email", "demo.patient@orvanta.example");
  auto& runtime = host.Runtime();
  Clock::time_point last = Clock::now();
  // One frame as the window's loop runs it between waits on the sockets; true once a line of the
  // app's log since the last call equals `wanted`.
  auto frameSees = [&](const std::string& wanted) {
    host.Curl().Wait(2);
    const Clock::time_point now = Clock::now();
    runtime.Frame(std::chrono::duration<double>(now - last).count());
    last = now;
    bool seen = false;
    for (const auto& line : host.Log().Take()) seen = seen || line.text == wanted;
    return seen;
  };
  auto waitFor = [&](const std::string& wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline)
      if (frameSees(wanted)) return true;
    return false;
  };
  if (!waitFor("SUBSCRIPTION stateChanges.to.subscribed: True")) {
    std::fprintf(stderr, "push_latency: the app never subscribed to the push service\n");
    return 1;
  }

  std::vector<double> endToEnd, command;
  for (int run = 0; run < runs; ++run) {
    const std::string body = "Your results are in, number " + std::to_string(run + 1);
    const Clock::time_point start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      // Its "queued for N devices" line is not this program's output.
      if (int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) ::dup2(quiet, 1);
      const std::string data = (work / "server").string();
      ::execl(server.c_str(), server.c_str(), "admin", "send-push", "--data", data.c_str(), "--body",
              body.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The app runs its frames while the command runs, as it would on the patient's device.
    bool seen = false, exited = false;
    double commandMs = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while ((!seen || !exited) && Clock::now() < deadline) {
      if (!exited) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          exited = true;
          commandMs = Ms(Clock::now() - start);
          if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "push_latency: admin send-push failed\n");
            return 1;
          }
        }
      }
      if (!seen && frameSees("HandleNotificationReceived: " + body)) {
        seen = true;
        endToEnd.push_back(Ms(Clock::now() - start));
      }
    }
    if (!seen || !exited) {
      std::fprintf(stderr, "push_latency: notification %d %s\n", run + 1,
                   exited ? "never reached the app's handler" : "was never queued (send-push hangs)");
      return 1;
    }
    command.push_back(commandMs);
    std::printf("# notification %d: %.1f ms to the handler, the command %.1f ms\n", run + 1, endToEnd.back(),
                commandMs);
  }
  std::printf("push %.3f %.3f\n", Median(endToEnd), Median(command));
  return 0;
}
