// kivora-server, the real binary, under hostile traffic: a patient's request latency with no
// load and while 1,000 slow-loris and 5,000 idle connections are held, and the server's memory
// around 8 header floods and 32 uploads of a small JPEG that claims 8192×8192 pixels; then, on a
// server of its own, a patient's latency while 10,000 devices long-poll at once.
//
//   build/bench/server/abuse_bench [--requests N] [--hold SECONDS] [--polls-only]
//                                  [--server path/to/kivora-server]
//
// N requests (3000) per kind of client and load; under load, for at least SECONDS (15), so
// that the server's 10 s head time-out closes the hostile connections and they reconnect.
//
// The server runs on a fresh demo data folder in a temp folder, removed at the end.

#include "support/hostile_clients.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// [SECTION] the server process
// [SECTION] the patient's requests
// [SECTION] the run

namespace kivora::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kIdle = 5000;
constexpr std::size_t kSlowLoris = 1000;
constexpr std::size_t kFloods = 8;
constexpr std::size_t kFloodLines = 500'000;
constexpr std::size_t kBombs = 32;
constexpr std::size_t kPolls = 10'000;
// The polling devices are registered as a trusted proxy forwards them, from client addresses in
// 10.0.0.0/16, 30 devices each (the per-address share).
constexpr const char* kRegistrar = "127.0.0.2";
constexpr std::size_t kDevicesPerClient = 30;
constexpr const char* kPushApp = "00000000-0000-4000-8000-000000000000";
constexpr int kBombSide = 8192;
// Descriptors this process keeps for itself beside the hostile connections.
constexpr std::size_t kSpareFiles = 256;
// A request slower than this counts as failed: the patient's app would have given up.
constexpr int kPatientTimeoutSeconds = 5;
const std::string kBombEmail = "bench.upload@orvanta.example";

// [SECTION] the server process

// Runs `binary` with `args` and waits for it; returns its exit status.
int RunToEnd(const std::string& binary, std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Memory {
  double rssMiB = 0;
  double hwmMiB = 0;
  std::size_t descriptors = 0;
};

// VmRSS and VmHWM from /proc/PID/status, and the process's open descriptors (about one per
// connection it holds).
Memory MemoryOf(pid_t pid) {
  Memory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    double kib = 0;
    fields >> name >> kib;
    if (name == "VmRSS:") memory.rssMiB = kib / 1024;
    if (name == "VmHWM:") memory.hwmMiB = kib / 1024;
  }
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++memory.descriptors;
  }
  return memory;
}

// Samples the server's resident memory until `done`; returns the largest sample.
double PeakRssWhile(pid_t pid, const std::function<bool()>& running, std::chrono::seconds timeout) {
  double peak = 0;
  const auto deadline = Clock::now() + timeout;
  while (running() && Clock::now() < deadline) {
    peak = std::max(peak, MemoryOf(pid).rssMiB);
    std::this_thread::sleep_for(2ms);
  }
  return std::max(peak, MemoryOf(pid).rssMiB);
}

// [SECTION] the patient's requests

struct Latencies {
  std::vector<double> millis;
  std::size_t failed = 0;
  std::string firstFailure;

  void Add(const Latencies& more) {
    millis.insert(millis.end(), more.millis.begin(), more.millis.end());
    if (failed == 0) firstFailure = more.firstFailure;
    failed += more.failed;
  }

  double Quantile(double q) const {
    if (millis.empty()) return 0;
    std::vector<double> sorted = millis;
    std::sort(sorted.begin(), sorted.end());
    auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
  }
};

enum class Reuse { NewConnection, KeptAlive };

// `count` requests in turn to /healthz, Messages and a message picture, each timed from send
// to whole reply.
Latencies Patient(int port, Reuse reuse, std::size_t count, const std::string& picturePath) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(reuse == Reuse::KeptAlive);
  // As the app's HTTP client does. Without it a kept-alive POST waits for the server's delayed
  // acknowledgement of its head before its body goes out (about 40 ms).
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(kPatientTimeoutSeconds);
  client.set_read_timeout(kPatientTimeoutSeconds);
  client.set_write_timeout(kPatientTimeoutSeconds);
  Latencies latencies;
  latencies.millis.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    httplib::Result result =
        i % 3 == 0   ? client.Get("/healthz")
        : i % 3 == 1 ? client.Post("/backend/Messages.php", httplib::Params{{"Language", "English"}})
                     : client.Get(picturePath);
    const double millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!result || result->status != 200) {
      if (latencies.failed++ == 0) {
        latencies.firstFailure =
            result ? "status " + std::to_string(result->status) : httplib::to_string(result.error());
      }
      continue;
    }
    latencies.millis.push_back(millis);
  }
  return latencies;
}

// One request from `from`, the connection closed after it; the reply's body, empty on failure.
std::string RawRequest(int port, const char* from, const std::string& request) {
  support::RawConnection connection(port, from);
  if (!connection.Connected() || !connection.Send(request)) return "";
  std::string reply = connection.Receive();
  return support::StatusOf(reply) == 200 ? support::BodyOf(reply) : "";
}

// [SECTION] the run

struct Options {
  std::size_t requests = 3000;
  std::chrono::seconds hold{15};
  std::string server = KIVORA_SERVER_BINARY;
  bool pollsOnly = false;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--requests" && i + 1 < argc) {
      options.requests = static_cast<std::size_t>(std::stoul(argv[++i]));
    } else if (arg == "--hold" && i + 1 < argc) {
      options.hold = std::chrono::seconds(std::stoul(argv[++i]));
    } else if (arg == "--polls-only") {
      options.pollsOnly = true;
    } else if (arg == "--server" && i + 1 < argc) {
      options.server = argv[++i];
    } else {
      throw std::invalid_argument(
          "usage: abuse_bench [--requests N] [--hold SECONDS] [--polls-only] "
          "[--server path/to/kivora-server]");
    }
  }
  return options;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivora-abuse-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void PrintLatencyRow(const std::string& name, const Latencies& latencies) {
  std::printf(
      "  %-50s %8zu %8.2f %8.2f %8.2f %7zu%s\n", name.c_str(), latencies.millis.size(),
      latencies.Quantile(0.50), latencies.Quantile(0.99),
      latencies.millis.empty() ? 0.0 : *std::max_element(latencies.millis.begin(), latencies.millis.end()),
      latencies.failed, latencies.failed ? ("  first: " + latencies.firstFailure).c_str() : "");
}

void PrintMemoryRow(const std::string& name, const Memory& memory) {
  std::printf("  %-50s %9.1f %9.1f %12zu\n", name.c_str(), memory.rssMiB, memory.hwmMiB, memory.descriptors);
}

int Run(const Options& options) {
  const support::FileRoom room = support::RaiseOpenFileLimit();
  std::size_t idle = kIdle;
  std::size_t slow = kSlowLoris;
  const std::size_t fit = room.Free() > kSpareFiles ? room.Free() - kSpareFiles : 0;
  if (fit < kIdle + kSlowLoris) {
    idle = kIdle * fit / (kIdle + kSlowLoris);
    slow = kSlowLoris * fit / (kIdle + kSlowLoris);
    std::printf("open-file limit %zu leaves room for %zu hostile connections: %zu idle and %zu slow-loris\n",
                room.limit, fit, idle, slow);
  }

  TempFolder folder;
  const auto data = folder.Path() / "data";
  std::printf("seeding demo content into %s\n", data.c_str());
  if (RunToEnd(options.server, {"seed-demo", "--data", data.string()}) != 0) {
    throw std::runtime_error("seed-demo failed");
  }
  support::ServerProcess server(options.server, data, data / "server-stderr.txt");
  if (server.Port() == 0)
    throw std::runtime_error("kivora-server did not start; see " + (data / "server-stderr.txt").string());
  const pid_t pid = server.Pid();
  std::printf("kivora-server (pid %d) on 127.0.0.1:%d, %u cores\n", static_cast<int>(pid), server.Port(),
              std::thread::hardware_concurrency());

  httplib::Client setup("127.0.0.1", server.Port());
  auto registered = setup.Post("/backend/Register.php", httplib::Params{{"EmailField", kBombEmail},
                                                                        {"LanguageField", "English"},
                                                                        {"FirsNameField", "Bench"},
                                                                        {"LastNameField", "Upload"},
                                                                        {"PhoneField", "+599 9 555 0100"},
                                                                        {"AgreeField", "Yes"},
                                                                        {"CreationDate", "2026-12-22"}});
  if (!registered || registered->status != 200) throw std::runtime_error("registration failed");
  auto messages = setup.Post("/backend/Messages.php", httplib::Params{{"Language", "English"}});
  if (!messages || messages->status != 200) throw std::runtime_error("Messages failed");
  // id*;*title*;*picture*;*text*;* per message: the first message's picture.
  const std::string& list = messages->body;
  std::size_t title = list.find("*;*");
  std::size_t picture = title == std::string::npos ? title : list.find("*;*", title + 3);
  std::size_t pictureEnd = picture == std::string::npos ? picture : list.find("*;*", picture + 3);
  if (pictureEnd == std::string::npos) throw std::runtime_error("no message with a picture");
  const std::string picturePath =
      "/backend/Images/Messages/" + list.substr(picture + 3, pictureEnd - picture - 3) + ".jpg";

  // Worker threads, the database's connections and the picture cache are warm before anything counts.
  Patient(server.Port(), Reuse::KeptAlive, 300, picturePath);
  Patient(server.Port(), Reuse::NewConnection, 300, picturePath);

  const Memory atRest = MemoryOf(pid);
  const Latencies quietFresh = Patient(server.Port(), Reuse::NewConnection, options.requests, picturePath);
  const Latencies quietKept = Patient(server.Port(), Reuse::KeptAlive, options.requests, picturePath);

  std::printf("opening %zu idle and %zu slow-loris connections\n", idle, slow);
  Memory holding;
  Memory afterHolding;
  Latencies loadFresh;
  Latencies loadKept;
  support::HostileCounts held;
  {
    support::HostileOptions hostileOptions;
    hostileOptions.port = server.Port();
    support::HostileClients hostile(hostileOptions);
    hostile.OpenIdle(idle);
    hostile.OpenSlowLoris(slow);
    if (!hostile.WaitUntil(
            [&](const support::HostileCounts& c) { return c.idleOpen + c.slowOpen >= idle + slow; }, 60s)) {
      std::printf("  only %zu of %zu hostile connections opened\n",
                  hostile.Counts().idleOpen + hostile.Counts().slowOpen, idle + slow);
    }
    std::this_thread::sleep_for(1s);
    holding = MemoryOf(pid);
    // At least the requests asked for, and for long enough that the server's head time-out
    // closes the hostile connections and they come back, as they would in an attack.
    const auto until = Clock::now() + options.hold;
    while (loadFresh.millis.size() + loadFresh.failed < options.requests ||
           loadKept.millis.size() + loadKept.failed < options.requests || Clock::now() < until) {
      loadFresh.Add(Patient(server.Port(), Reuse::NewConnection, 300, picturePath));
      loadKept.Add(Patient(server.Port(), Reuse::KeptAlive, 300, picturePath));
    }
    held = hostile.Counts();
  }
  // Closed on the client side; the server sees each end within a moment.
  for (auto deadline = Clock::now() + 10s;
       Clock::now() < deadline && MemoryOf(pid).descriptors > atRest.descriptors + 16;) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(500ms);
  afterHolding = MemoryOf(pid);

  std::printf("%zu header floods of %zu lines each\n", kFloods, kFloodLines);
  const Memory beforeFloods = MemoryOf(pid);
  double floodPeak = 0;
  support::HostileCounts floods;
  double floodMillis = 0;
  {
    support::HostileOptions hostileOptions;
    hostileOptions.port = server.Port();
    support::HostileClients flooders(hostileOptions);
    const auto start = Clock::now();
    flooders.Flood(kFloods, kFloodLines);
    // Counted from the first flood connection: the command reaches the clients' thread at once.
    flooders.WaitUntil([](const support::HostileCounts& c) { return c.floodConnections > 0; }, 10s);
    floodPeak = PeakRssWhile(
        pid, [&] { return flooders.Counts().floodsActive > 0; }, 300s);
    floodMillis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    floods = flooders.Counts();
  }
  // A refused connection is read and dropped for up to 2 s before the server closes it.
  std::this_thread::sleep_for(2500ms);
  const Memory afterFloods = MemoryOf(pid);

  std::printf("%zu uploads of a JPEG claiming %d×%d pixels\n", kBombs, kBombSide, kBombSide);
  const std::string bomb = support::ClaimingSize(support::SmallJpeg(), kBombSide, kBombSide);
  const Memory beforeBombs = MemoryOf(pid);
  double bombPeak = 0;
  support::HostileCounts bombs;
  {
    support::HostileOptions hostileOptions;
    hostileOptions.port = server.Port();
    support::HostileClients uploaders(hostileOptions);
    uploaders.Send(kBombs, support::PhotoUploadRequest(kBombEmail, bomb));
    uploaders.WaitUntil(
        [](const support::HostileCounts& c) { return c.uploadsActive > 0 || !c.uploadReplies.empty(); }, 10s);
    bombPeak = PeakRssWhile(
        pid, [&] { return uploaders.Counts().uploadsActive > 0; }, 60s);
    bombs = uploaders.Counts();
  }
  std::this_thread::sleep_for(500ms);
  const Memory afterBombs = MemoryOf(pid);

  std::printf("\npatient requests (healthz, Messages, a picture in turn; %d s counts as failed)\n",
              kPatientTimeoutSeconds);
  std::printf("  %-50s %8s %8s %8s %8s %7s\n", "", "answered", "p50 ms", "p99 ms", "max ms", "failed");
  PrintLatencyRow("no load, new connection each", quietFresh);
  PrintLatencyRow("no load, kept alive", quietKept);
  const std::string load = std::to_string(slow) + " slow-loris + " + std::to_string(idle) + " idle";
  PrintLatencyRow(load + ", new connection each", loadFresh);
  PrintLatencyRow(load + ", kept alive", loadKept);
  std::printf("  goal: p99 under 100 ms under load\n");
  std::printf("  hostile clients meanwhile: %zu connects, %zu closed by the server, %zu connect failures\n",
              held.connects, held.closedByServer, held.connectFailures);

  std::printf("\nserver memory %47s %9s %12s\n", "VmRSS MiB", "VmHWM MiB", "descriptors");
  PrintMemoryRow("at rest", atRest);
  PrintMemoryRow("holding " + load, holding);
  PrintMemoryRow("after they closed", afterHolding);
  PrintMemoryRow("before header floods", beforeFloods);
  std::printf("  %-50s %9.1f\n", "during header floods (peak of samples)", floodPeak);
  PrintMemoryRow("after header floods", afterFloods);
  PrintMemoryRow("before oversized-picture uploads", beforeBombs);
  std::printf("  %-50s %9.1f\n", "during the uploads (peak of samples)", bombPeak);
  PrintMemoryRow("after oversized-picture uploads", afterBombs);

  std::printf(
      "\nheader floods: %zu lines sent in %.0f ms over %zu connections: %zu ended by 431, "
      "%zu by another reply, %zu closed without a reply\n",
      floods.floodLinesSent, floodMillis, floods.floodConnections, floods.floodRefused,
      floods.floodOtherReplies, floods.floodClosed);
  std::printf("oversized-picture uploads:");
  for (const auto& [status, count] : bombs.uploadReplies) {
    std::printf(" %zu × %s", count, status ? std::to_string(status).c_str() : "closed without a reply");
  }
  std::printf("\n");
  return 0;
}

// A patient's latency on a server of its own while 10,000 registered devices long-poll at once,
// each on its own connection from 127.0.1.x (200 per address), as many as the connection cap.
int RunHeldPolls(const Options& options) {
  support::RaiseOpenFileLimit();
  TempFolder folder;
  const auto data = folder.Path() / "data";
  if (RunToEnd(options.server, {"seed-demo", "--data", data.string()}) != 0) {
    throw std::runtime_error("seed-demo failed");
  }
  support::ServerProcess server(options.server,
                                {"--data", data.string(), "--trusted-proxy", kRegistrar,
                                 "--push-registrations-per-hour", std::to_string(kPolls)},
                                data / "server-stderr.txt");
  if (server.Port() == 0)
    throw std::runtime_error("kivora-server did not start; see " + (data / "server-stderr.txt").string());
  std::printf("\nregistering %zu push devices\n", kPolls);
  const std::string form = std::string("app_id=") + kPushApp;
  std::vector<std::string> devices;
  for (std::size_t i = 0; i < kPolls; ++i) {
    const std::size_t client = i / kDevicesPerClient;
    const std::string address =
        "10.0." + std::to_string(client / 250) + "." + std::to_string(client % 250 + 1);
    const std::string request =
        "POST /push/register HTTP/1.1\r\nHost: b\r\nConnection: close\r\nX-Real-IP: " + address +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(form.size()) + "\r\n\r\n" + form;
    std::string id = RawRequest(server.Port(), kRegistrar, request);
    if (id.size() != 32) throw std::runtime_error("push registration " + std::to_string(i) + " failed");
    devices.push_back(id);
  }
  const std::string picturePath = "/healthz";
  Patient(server.Port(), Reuse::KeptAlive, 300, picturePath);
  const Latencies quiet = Patient(server.Port(), Reuse::NewConnection, options.requests, picturePath);

  Latencies fresh;
  Latencies kept;
  support::HostileCounts polled;
  std::size_t descriptors = 0;
  {
    support::HostileOptions hostileOptions;
    hostileOptions.port = server.Port();
    support::HostileClients pollers(hostileOptions);
    for (const auto& device : devices) {
      pollers.Send(1, std::string("GET /push/poll?app_id=") + kPushApp + "&device_id=" + device +
                          "&ack=0&wait=25 HTTP/1.1\r\nHost: b\r\n\r\n");
    }
    pollers.WaitUntil([](const support::HostileCounts& c) { return c.connects >= kPolls; }, 60s);
    std::this_thread::sleep_for(1s);
    descriptors = MemoryOf(server.Pid()).descriptors;
    // Within the polls' 25 s wait.
    const auto until = Clock::now() + 15s;
    while (Clock::now() < until && (fresh.millis.size() + fresh.failed < options.requests ||
                                    kept.millis.size() + kept.failed < options.requests)) {
      fresh.Add(Patient(server.Port(), Reuse::NewConnection, 300, picturePath));
      kept.Add(Patient(server.Port(), Reuse::KeptAlive, 300, picturePath));
    }
    polled = pollers.Counts();
  }
  std::printf("  %-50s %8s %8s %8s %8s %7s\n", "", "answered", "p50 ms", "p99 ms", "max ms", "failed");
  PrintLatencyRow("no polls, new connection each", quiet);
  PrintLatencyRow(std::to_string(kPolls) + " polls, new connection each", fresh);
  PrintLatencyRow(std::to_string(kPolls) + " polls, kept alive", kept);
  std::printf("  polls: %zu connects, %zu connect failures; server descriptors while held: %zu; "
              "answered early:",
              polled.connects, polled.connectFailures, descriptors);
  for (const auto& [status, count] : polled.uploadReplies) {
    std::printf(" %zu × %s", count, status ? std::to_string(status).c_str() : "closed without a reply");
  }
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace kivora::bench

int main(int argc, char** argv) {
  try {
    const auto options = kivora::bench::ParseOptions(argc, argv);
    const int status = options.pollsOnly ? 0 : kivora::bench::Run(options);
    return status != 0 ? status : kivora::bench::RunHeldPolls(options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "abuse_bench: %s\n", failure.what());
    return 1;
  }
}
