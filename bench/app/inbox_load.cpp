// The inbox load against kivora-server on loopback: 50 messages with pictures of about 60 KB.
// The app fetches the list, then each picture one after another, so the floor is the sum of the
// same 51 requests made one at a time; this prints the load's wall time against that sum (in the
// same run, alternating), and the longest frames of the app (input, tasks, the HTTP client's
// poll and the JPEG decoding it does) while the load runs. A load that does not make its 50 rows
// fails the benchmark; the figures themselves are for reading. Its last line is the one bench/run
// reads: "result LOAD_MS SUM_MS LONGEST_FRAME_MS" (medians).
//
//   build/bench/app/inbox_load [--runs N] [--server path/to/kivora-server]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/connection_script.hpp"
#include "app/backend/inbox.hpp"
#include "app/shell/canvas_script.hpp"
#include "app/state/modules_script.hpp"
#include "frontends/app_host.hpp"
#include "platform/image.hpp"
#include "support/scratch_folder.hpp"
#include "support/server_process.hpp"
#include "support/test_pictures.hpp"
#include "timing.hpp"
#include "wire/records.hpp"

namespace {

using kivora::bench::Clock;
using kivora::bench::Median;
using kivora::bench::Ms;
constexpr int kMessages = 50;

// A picture of about 60 KB, different for each message.
std::vector<std::uint8_t> MessagePicture(int seed) {
  return kivora::platform::EncodeJpeg(
      kivora::support::MakeTestImage(400, 270, static_cast<std::uint32_t>(seed)), 93);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string server = KIVORA_SERVER_BINARY;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    if (flag == "--server") server = argv[i + 1];
  }
  const kivora::support::ScratchFolder scratch("inbox-bench");
  const auto& work = scratch.Path();
  std::filesystem::create_directories(work / "app");

  std::size_t pictureBytes = 0;
  for (int i = 0; i < kMessages; ++i) {
    auto jpeg = MessagePicture(i + 1);
    pictureBytes += jpeg.size();
    const auto file = work / "picture.jpg";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<long>(jpeg.size()));
    const std::string add =
        server + " admin add-message --data " + (work / "server").string() +
        " --language English --title 'Message " + std::to_string(i + 1) +
        "' --text 'The text of a message of the laboratory, two sentences long. It reads well.'" +
        " --picture " + file.string() + " >/dev/null";
    if (std::system(add.c_str()) != 0) {
      std::fprintf(stderr, "cannot publish the messages with %s\n", server.c_str());
      return 1;
    }
  }
  kivora::support::ServerProcess process(server, work / "server", work / "server.log");
  if (process.Port() == 0) {
    std::fprintf(stderr, "kivora-server did not start\n");
    return 1;
  }
  const std::string backend = "http://127.0.0.1:" + std::to_string(process.Port()) + "/";

  kivora::frontends::AppOptions options;
  options.dataDir = work / "app";
  options.backendUrl = backend;
  kivora::frontends::AppHost host(options);
  auto& runtime = host.Runtime();
  auto* connection = runtime.Root().FindChild("App")->GetComponent<kivora::app::ConnectionScript>();
  auto& inbox = connection->Flow<kivora::app::Inbox>();
  auto& exchange = connection->Flow<kivora::app::BackendExchange>();
  Clock::time_point last = Clock::now();
  std::vector<double> frames;
  // One frame of the app, as a frame loop runs it between waits on the sockets.
  auto frame = [&] {
    host.Curl().Wait(2);
    Clock::time_point now = Clock::now();
    const double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    runtime.Frame(dt);
    frames.push_back(Ms(Clock::now() - now));
  };
  for (int i = 0; i < 300; ++i) frame();  // the start screen's timers are over
  // As the profile of an English-speaking user leaves it.
  kivora::app::ModulesScript::language = "English";

  // The 51 requests alone, each waited for before the next.
  std::vector<std::string> names;
  auto single = [&](kivora::platform::Request request) {
    Clock::time_point start = Clock::now();
    while (!request.IsDone()) {
      host.Curl().Wait(2);
      host.Http()->Poll();
    }
    const double ms = Ms(Clock::now() - start);
    if (!request.Error().empty()) {
      std::fprintf(stderr, "request failed: %s\n", request.Error().c_str());
      // std::exit skips the destructors: the server goes with this process, its folder is removed here.
      std::filesystem::remove_all(work);
      std::exit(1);
    }
    std::string text = request.Text();
    return std::pair{ms, text};
  };
  std::vector<double> sums, loads, worstFrames, busy;
  std::size_t longFrames = 0, loadFrames = 0;
  for (int run = 0; run < runs; ++run) {
    auto [listMs, list] =
        single(host.Http()->PostForm(backend + "backend/Messages.php?", {{"Language", "English"}}));
    double sum = listMs;
    auto pieces = kivora::wire::SplitKeepEmpty(list, kivora::wire::kMessageMarker);
    for (std::size_t at = 2; at + 1 < pieces.size(); at += 4) {
      sum +=
          single(host.Http()->GetPicture(backend + "backend/Images/Messages/" + pieces[at] + ".jpg")).first;
    }
    sums.push_back(sum);

    frames.clear();
    Clock::time_point start = Clock::now();
    last = start;
    inbox.LoadMessages();
    // Until the load has made its rows (or given up on some) and no picture is on its way.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    do {
      frame();
    } while ((inbox.messagesList.size() < static_cast<std::size_t>(kMessages) || exchange.isDownload) &&
             Clock::now() < deadline);
    if (inbox.messagesList.size() < static_cast<std::size_t>(kMessages)) {
      std::fprintf(stderr, "the load made %zu rows of %d\n", inbox.messagesList.size(), kMessages);
      return 1;
    }
    loads.push_back(Ms(Clock::now() - start));
    worstFrames.push_back(*std::max_element(frames.begin(), frames.end()));
    double inFrames = 0;
    for (double f : frames) inFrames += f;
    busy.push_back(inFrames);
    longFrames += static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16; }));
    loadFrames += frames.size();
  }
  const double sum = Median(sums), load = Median(loads);
  std::printf("inbox of %d messages, pictures %zu KB on average, %d runs (medians)\n", kMessages,
              pictureBytes / kMessages / 1024, runs);
  std::printf("  51 single round trips, one after another: %8.1f ms\n", sum);
  std::printf("  the app's inbox load (LoadMessages to the last row): %8.1f ms   ratio %.2f\n", load,
              load / sum);
  std::printf("  of the load, inside the app's frames: %8.1f ms (the rest waits on the sockets)\n",
              Median(busy));
  std::printf("  frames during the loads: %zu, longest %.2f ms (median over runs), over 16 ms: %zu\n",
              loadFrames, Median(worstFrames), longFrames);
  std::printf("result %.3f %.3f %.3f\n", load, sum, Median(worstFrames));
  return 0;
}
