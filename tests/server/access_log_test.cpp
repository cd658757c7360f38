#include "test_server.hpp"

#include "server/access_log.hpp"
#include "server/picture_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace kivora::server::test {
namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Threads that write at once, with a writer collecting every millisecond meanwhile: every line
// comes out whole, once, each thread's in its own order and all of them in time order, whether
// the log is flushed or simply destroyed at the end.
TEST(AccessLogTest, LinesOfManyThreadsComeOutWholeOnceAndInTimeOrder) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 3000;
  for (bool flushed : {true, false}) {
    SCOPED_TRACE(flushed ? "flushed" : "destroyed");
    std::ostringstream out;
    auto log = std::make_unique<AccessLog>(out, std::chrono::milliseconds(1));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLinesEach; ++i) {
          log->Write("GET", "/t" + std::to_string(t) + "/" + std::to_string(i), 200,
                     std::chrono::microseconds(1500));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    if (flushed) {
      log->Flush();
    } else {
      log.reset();
    }
    const auto lines = LinesOf(out.str());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    const std::regex shape(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) GET /t(\d+)/(\d+) 200 1\.500ms)");
    std::vector<int> next(kThreads, 0);
    std::string previousStamp;
    for (const auto& line : lines) {
      std::smatch parts;
      ASSERT_TRUE(std::regex_match(line, parts, shape)) << line;
      EXPECT_LE(previousStamp, parts[1].str()) << line;
      previousStamp = parts[1].str();
      const int thread = std::stoi(parts[2].str());
      EXPECT_EQ(std::stoi(parts[3].str()), next[thread]++) << line;
    }
  }
}

// Clients that fetch one cached picture at once, each on its own connection: every answer has
// the picture's bytes, and the log has one line for each, all there once the server stops.
TEST(AccessLogTest, ConcurrentPictureRequestsEachGetThePictureAndALine) {
  constexpr int kClients = 8;
  constexpr int kRequestsEach = 60;
  TestServer server;
  const std::string picture = SampleJpeg(1);
  server.Store().Pictures().Put(PictureFolder::Menu, "imagemenu", MakePicture(picture));
  std::atomic<int> wrong{0};
  {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        TestClient client = server.Client();
        for (int i = 0; i < kRequestsEach; ++i) {
          auto reply = client.Get("/backend/Images/Menu/imagemenu.jpg");
          if (reply.status != 200 || reply.body != picture) ++wrong;
        }
      });
    }
    for (auto& client : clients) client.join();
  }
  EXPECT_EQ(wrong, 0);
  const auto lines = LinesOf(server.StopAndReadAccessLog());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kClients * kRequestsEach));
  for (const auto& line : lines) {
    EXPECT_NE(line.find(" GET /backend/Images/Menu/imagemenu.jpg 200 "), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kivora::server::test
