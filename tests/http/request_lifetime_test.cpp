// A request's one lifetime on the real client: dropping its handle ends its transfer and the
// client keeps nothing of it, and a task waiting on it is woken by the client when curl reports it
// done, to resume in the frame's task step and never inside Poll.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/curl_http.hpp"
#include "platform/task.hpp"
#include "http/http_test_support.hpp"
#include "support/scripted_server.hpp"

namespace kivora::platform {
namespace {

using support::ScriptedReply;
using support::ScriptedServer;
using testing::kPatience;
using testing::ListenOnLoopback;
using testing::PollUntil;
using namespace std::chrono_literals;

constexpr const char* kMissingPicture = "file:///nonexistent/kivora.jpg";

// Accepts connections on 127.0.0.1 one after another, reads each request's head and then never
// answers: it only notes when the client closes the connection.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ListenOnLoopback(port_, "silent server");
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (const int open = connection_.load(); open >= 0) ::shutdown(open, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/silent"; }
  int Heads() const { return heads_.load(); }
  // Waits (bounded) until the client has closed `count` connections.
  bool WaitForClosed(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return closed_ >= count; });
  }

 private:
  void Serve() {
    while (!stopping_) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      connection_ = connection;
      std::string head;
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
        head.append(buffer, static_cast<std::size_t>(got));
        if (head.find("\r\n\r\n") != std::string::npos && !std::exchange(headSeen_, true)) ++heads_;
      }
      headSeen_ = false;
      connection_ = -1;
      ::close(connection);
      std::lock_guard lock(mutex_);
      if (!stopping_) ++closed_;  // by the client, not by our own shutdown
      changed_.notify_all();
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connection_{-1};
  std::atomic<int> heads_{0};
  bool headSeen_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  int closed_ = 0;
  std::thread thread_;
};

Task Own(Request request) {
  co_await request;
  ADD_FAILURE() << "a task waiting on a request that never answers resumed";
}

TEST(RequestDrop, DroppingARunningRequestEndsItsTransferAndTheClientKeepsNothing) {
  SilentServer server;
  CurlHttp http;
  Scheduler scheduler;
  std::optional<Request> held;
  int owner = 0;
  const struct {
    const char* name;
    std::function<void()> start;
    std::function<void()> drop;
  } cases[] = {
      {"the handle goes", [&] { held = http.GetText(server.Url(), {}, Traffic::Counted); },
       [&] { held.reset(); }},
      {"another request is assigned over it",
       [&] {
         held = http.PostForm(server.Url(), {{"a", "b"}});
       },
       [&] { *held = Request(); }},
      {"the task that owns it is cancelled",
       [&] { scheduler.Start(Own(http.GetPicture(server.Url())), &owner); },
       [&] { scheduler.CancelOwner(&owner); }},
  };
  int dropped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.start();
    ASSERT_EQ(http.InFlight(), 1);
    ASSERT_TRUE(PollUntil(http, [&] { return server.Heads() == dropped + 1; }));
    c.drop();
    ++dropped;
    EXPECT_EQ(http.InFlight(), 0);
    EXPECT_EQ(http.PollTimeoutMs(), -1) << "the client still runs a transfer";
    EXPECT_TRUE(server.WaitForClosed(dropped)) << "the connection stayed open";
    held.reset();
  }
  EXPECT_EQ(scheduler.Count(), 0u);
}

TEST(RequestDrop, ARequestDroppedBeforeItsPollNeverCompletesAndDroppingAFinishedOneIsHarmless) {
  ScriptedServer server;
  server.Route("POST", "/p", ScriptedReply{.body = "ok"});
  CurlHttp http;
  {
    Request local = http.LoadLocalPicture(kMissingPicture);
    EXPECT_EQ(http.InFlight(), 1);
  }
  EXPECT_EQ(http.InFlight(), 0);
  const std::uint64_t before = http.Completions();
  http.Poll();
  EXPECT_EQ(http.Completions(), before);

  Request done = http.PostForm(server.Url("p"), {});
  ASSERT_TRUE(PollUntil(http, [&] { return done.IsDone(); }));
  Request moved = std::move(done);
  EXPECT_TRUE(done.IsDone());  // a handle moved from holds nothing, as a default one
  EXPECT_EQ(moved.Text(), "ok");
  moved = Request();
  http.Poll();
  EXPECT_EQ(http.InFlight(), 0);
}

// Runs frames as Runtime::Frame orders them (the client's poll, then the task step), notes the
// frames in which the client reported a request done, and counts the task steps that ran inside
// a poll (`steps` is what the tasks under test count up as they run).
class Frames {
 public:
  Frames(CurlHttp& http, Scheduler& scheduler, const int& steps)
      : http_(http), scheduler_(scheduler), steps_(steps) {}
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      scheduler_.BeginFrame(++frame_, 0);
      const std::uint64_t before = http_.Completions();
      const int stepsBefore = steps_;
      http_.Poll();
      if (http_.Completions() != before) reported.push_back(frame_);
      stepsInsidePoll += steps_ - stepsBefore;
      scheduler_.ResumeReady();
      http_.Wait(5);
    }
    return true;
  }
  std::uint64_t Frame() const { return frame_; }
  std::vector<std::uint64_t> reported;
  int stepsInsidePoll = 0;

 private:
  CurlHttp& http_;
  Scheduler& scheduler_;
  const int& steps_;
  std::uint64_t frame_ = 0;
};

TEST(RequestWake, AWaitingTaskResumesInTheTaskStepOfTheFrameWhosePollReportedItsRequestDone) {
  ScriptedServer server;
  // The first reply waits for the test, so that it cannot come in the first frame's poll.
  std::promise<void> answerFirst;
  std::shared_future<void> firstMayAnswer = answerFirst.get_future().share();
  server.Route("POST", "/first", [firstMayAnswer](const support::ReceivedRequest&) {
    firstMayAnswer.wait_for(kPatience);
    return ScriptedReply{.body = "first"};
  });
  server.Route("POST", "/third", ScriptedReply{.body = "third"});
  CurlHttp http;
  Scheduler scheduler;
  struct Seen {
    std::vector<std::uint64_t> frames;
    std::vector<std::string> texts;
    int steps = 0;
  } seen;
  Frames frames(http, scheduler, seen.steps);
  Request second = http.LoadLocalPicture(kMissingPicture);
  int owner = 0;
  // The second request is done by the time the first is: awaiting it does not suspend. The third
  // starts in the task step that the first resumed in, and waits for its own completion.
  scheduler.Start(
      [](CurlHttp& h, Scheduler& s, Request first, Request& second, std::string thirdUrl, Seen& out) -> Task {
        co_await first;
        ++out.steps;
        out.frames.push_back(s.Frame());
        out.texts.push_back(first.Text());
        co_await second;
        out.frames.push_back(s.Frame());
        out.texts.push_back(second.Error().empty() ? "" : "failed");
        Request third = h.PostForm(thirdUrl, {});
        co_await third;
        ++out.steps;
        out.frames.push_back(s.Frame());
        out.texts.push_back(third.Text());
      }(http, scheduler, http.PostForm(server.Url("first"), {}), second, server.Url("third"), seen),
      &owner);

  ASSERT_TRUE(frames.RunUntil([&] { return frames.Frame() == 1; }));
  EXPECT_TRUE(second.IsDone());
  EXPECT_TRUE(seen.frames.empty());
  answerFirst.set_value();
  ASSERT_TRUE(frames.RunUntil([&] { return scheduler.Count() == 0; }));

  EXPECT_EQ(frames.stepsInsidePoll, 0);
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"first", "failed", "third"}));
  // The second completed in the first frame's poll, the first and the third each in the poll in
  // which curl reported it; the third could not be reported before the step that started it.
  ASSERT_EQ(frames.reported.size(), 3u);
  EXPECT_EQ(frames.reported[0], 1u);
  EXPECT_EQ(seen.frames,
            (std::vector<std::uint64_t>{frames.reported[1], frames.reported[1], frames.reported[2]}));
  EXPECT_GT(frames.reported[2], frames.reported[1]);
}

TEST(RequestWake, AFinishedRequestWhoseTaskHasNotResumedStillCountsAsWaitedOn) {
  ScriptedServer server;
  server.Route("POST", "/p", ScriptedReply{.body = "ok"});
  CurlHttp http;
  Scheduler scheduler;
  bool resumed = false;
  int owner = 0;
  scheduler.Start(
      [](Request request, bool& done) -> Task {
        co_await request;
        done = true;
      }(http.PostForm(server.Url("p"), {}), resumed),
      &owner);
  // Polled between frames, as the window does: the task resumes only in the next task step.
  ASSERT_TRUE(PollUntil(http, [&] { return http.InFlight() == 0; }));
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(scheduler.AnyUntilPending());
  scheduler.BeginFrame(1, 0);
  scheduler.ResumeReady();
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(scheduler.AnyUntilPending());
}

// Under the sanitizer build, a waiter left behind on either side is a use after free here.
TEST(RequestWake, ACancelledWaiterIsNeverResumedAndADroppedRequestEndsItsWaitersWait) {
  ScriptedServer server;
  server.Route("POST", "/p", ScriptedReply::Delayed("ok", 20ms));
  server.Route("POST", "/stall", ScriptedReply::Stalled());
  CurlHttp http;
  Scheduler scheduler;
  int steps = 0;
  Frames frames(http, scheduler, steps);
  auto wait = [](const Request& request, std::vector<std::string>& journal, std::string name) -> Task {
    co_await request;
    journal.push_back(std::move(name));
  };
  std::vector<std::string> journal;
  int cancelled = 0, waiting = 0, dropper = 0;

  // Cancelled while it waits on a request it does not own, which then completes.
  Request outlived = http.PostForm(server.Url("p"), {});
  scheduler.Start(wait(outlived, journal, "cancelled"), &cancelled);
  scheduler.CancelOwner(&cancelled);

  // Waits on a request that another task drops from under it.
  std::optional<Request> shared = http.PostForm(server.Url("stall"), {});
  scheduler.Start(wait(*shared, journal, "woken by the drop"), &waiting);
  scheduler.Start(
      [](std::optional<Request>& request, std::vector<std::string>& j) -> Task {
        co_await NextFrame();
        j.push_back("dropped");
        request.reset();
      }(shared, journal),
      &dropper);

  ASSERT_TRUE(frames.RunUntil([&] { return outlived.IsDone() && scheduler.Count() == 0; }));
  // The dropped request's waiter resumes in the same task step, after the task that dropped it.
  EXPECT_EQ(journal, (std::vector<std::string>{"dropped", "woken by the drop"}));
  EXPECT_EQ(outlived.Text(), "ok");
  EXPECT_FALSE(scheduler.AnyUntilPending());
  EXPECT_EQ(http.InFlight(), 0);
  server.ReleaseStalls();
}

}  // namespace
}  // namespace kivora::platform
