// Picture downloads through CurlHttp from a loopback server, with the connection kept and with a
// new connection for every request, and the JPEG codec's throughput on a photograph-sized picture
// beside stb_image and stb_image_write (Debian's libstb) on the same picture and quality.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <stb_image.h>
#include <stb_image_write.h>

#include "platform/curl_http.hpp"
#include "platform/image.hpp"
#include "support/scripted_server.hpp"
#include "support/test_pictures.hpp"

namespace kivora::platform {
namespace {

constexpr int kDownloads = 100;
constexpr const char* kPicturePath = "backend/Images/Messages/17.jpg";

// About 60 KB at quality 75, the size of a message picture.
const std::string& MessagePicture() {
  // Encoded on the first call only and kept for the life of the program, so the reference stays
  // valid and the encoding cost is paid before a timed loop starts.
  static const std::string jpeg = [] {
    const auto bytes = EncodeJpeg(support::MakeTestImage(544, 408));
    return std::string(bytes.begin(), bytes.end());
  }();
  return jpeg;
}

// One server is shared by the download and post benchmarks. It starts on the first call, so a run
// filtered down to the codec benchmarks never creates it. The second static exists for its
// initialiser, which registers both routes exactly once however often this is called.
support::ScriptedServer& Server() {
  static support::ScriptedServer server;
  static const bool routed = [] {
    support::ScriptedReply reply;
    reply.body = MessagePicture();
    reply.contentType = "image/jpeg";
    server.Route("GET", "/" + std::string(kPicturePath), reply);
    support::ScriptedReply text;
    text.body = "Privacy text";
    // The route is named without the trailing "?" that Posts puts on its URL, since that only
    // opens an empty query.
    server.Route("POST", "/backend/GetPrivacy.php", text);
    return true;
  }();
  (void)routed;
  return server;
}

// One iteration is kDownloads pictures fetched strictly one after another. The client is built
// outside the timed loop, so with `reuse` a connection can also carry over from one iteration to
// the next.
void Downloads(benchmark::State& state, bool reuse) {
  auto& server = Server();
  const std::string url = server.Url(kPicturePath);
  CurlHttpOptions options;
  options.reuseConnections = reuse;
  CurlHttp http(options);
  // The server outlives each benchmark and its count keeps growing, so only the difference from
  // here belongs to this run.
  const int connectionsBefore = server.ConnectionCount();
  std::int64_t downloads = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDownloads; ++i) {
      Request request = http.GetPicture(url);
      while (!request.IsDone()) {
        http.Poll();
        if (!request.IsDone()) http.Wait(1);
      }
      // A request can end without an error and still hold no picture, so both are checked before
      // the download counts.
      if (!request.Error().empty() || !request.Picture()) {
        state.SkipWithError(request.Error().c_str());
        return;
      }
      ++downloads;
    }
  }
  state.counters["bytes_per_picture"] = static_cast<double>(MessagePicture().size());
  // For example, 300 downloads over one new connection give 0.33, and a new connection for each
  // gives 100.
  state.counters["connections_per_100"] =
      100.0 * (server.ConnectionCount() - connectionsBefore) / static_cast<double>(downloads);
  // Items are single pictures, while the reported time is for a whole iteration of 100.
  state.SetItemsProcessed(downloads);
}

void BM_Downloads100Reused(benchmark::State& state) { Downloads(state, true); }
void BM_Downloads100NewConnection(benchmark::State& state) { Downloads(state, false); }
// Wall time is what counts here: much of a download is spent waiting on the socket, which CPU time
// would leave out.
BENCHMARK(BM_Downloads100Reused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Downloads100NewConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same without the picture decode, to show what a connection costs on its own.
void Posts(benchmark::State& state, bool reuse) {
  auto& server = Server();
  const std::string url = server.Url("backend/GetPrivacy.php?");
  CurlHttpOptions options;
  options.reuseConnections = reuse;
  CurlHttp http(options);
  std::int64_t posts = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDownloads; ++i) {
      Request request = http.PostForm(url, {{"Language", "English"}});
      while (!request.IsDone()) {
        http.Poll();
        if (!request.IsDone()) http.Wait(1);
      }
      if (!request.Error().empty()) {
        state.SkipWithError(request.Error().c_str());
        return;
      }
      // The server's own answer, not an error page the client took for one.
      if (request.Text() != "Privacy text") {
        // Stops the run, as a wrong answer would make the timing meaningless.
        state.SkipWithError("the post was not answered with the privacy text");
        return;
      }
      ++posts;
    }
  }
  state.SetItemsProcessed(posts);
}

void BM_Posts100Reused(benchmark::State& state) { Posts(state, true); }
void BM_Posts100NewConnection(benchmark::State& state) { Posts(state, false); }
BENCHMARK(BM_Posts100Reused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Posts100NewConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kSide = 1024;
// 1024 × 1024 / 1e6 = 1.048576 megapixels per picture.
constexpr double kMegapixels = kSide * kSide / 1e6;

void BM_DecodeJpeg1024(benchmark::State& state) {
  const auto jpeg = EncodeJpeg(support::MakeTestImage(kSide, kSide));
  for (auto _ : state) {
    auto image = DecodeJpeg(jpeg);
    if (!image) {
      state.SkipWithError("decode failed");
      return;
    }
    // Keeps the compiler from dropping a decode whose pixels are never read.
    benchmark::DoNotOptimize(image->rgba.data());
  }
  // kIsRate divides the total by the elapsed time: 100 iterations in 2 s are 104.86 MP, shown as
  // about 52.4 MP/s.
  state.counters["MP/s"] =
      benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_DecodeJpeg1024)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg1024(benchmark::State& state) {
  const Image image = support::MakeTestImage(kSide, kSide);
  for (auto _ : state) {
    auto jpeg = EncodeJpeg(image);
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeJpeg1024)->Unit(benchmark::kMillisecond);

// Decodes the same EncodeJpeg output as BM_DecodeJpeg1024. The final 4 asks for RGBA pixels
// whatever the file holds; `channels` receives the file's own count.
void BM_DecodeJpeg1024Stb(benchmark::State& state) {
  const auto jpeg = EncodeJpeg(support::MakeTestImage(kSide, kSide));
  for (auto _ : state) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, &channels, 4);
    if (!pixels || width != kSide || height != kSide) {
      state.SkipWithError("stb_image decode failed");
      // The pointer may be null here, which stbi_image_free accepts as free does.
      stbi_image_free(pixels);
      return;
    }
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.counters["MP/s"] =
      benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeJpeg1024Stb)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg1024Stb(benchmark::State& state) {
  const Image image = support::MakeTestImage(kSide, kSide);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset for each picture, so the counter below reports the size of one JPEG and not the sum
    // over all iterations.
    bytes = 0;
    // stb hands its output over in pieces, and the callback only adds up their sizes through
    // `context`, so no output buffer is grown or stored in this timing.
    const int ok = stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
          *static_cast<std::size_t*>(context) += static_cast<std::size_t>(size);
          benchmark::DoNotOptimize(data);
        },
        &bytes, image.width, image.height, 4, image.rgba.data(), 75);
    if (!ok || bytes == 0) {
      state.SkipWithError("stb_image_write encode failed");
      return;
    }
  }
  state.counters["MP/s"] =
      benchmark::Counter(kMegapixels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeJpeg1024Stb)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivora::platform

BENCHMARK_MAIN();
