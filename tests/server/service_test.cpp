// kivora-server as a service manager runs it: readiness and stopping told on $NOTIFY_SOCKET, a
// stop signal that lets what is under way finish and exits 0, SIGHUP reopening the access log
// for logrotate, its version, and `config check` refusing a bad file. The real binary, as a child
// process on loopback, in temp folders.

#include "support/raw_connection.hpp"
#include "support/run_program.hpp"
#include "support/server_process.hpp"
#include "held_polls.hpp"
#include "test_server.hpp"
#include "wire/push.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kivora::server::test {
namespace {

using support::BodyOf;
using support::RawConnection;
using support::StatusOf;
using namespace std::chrono_literals;

const std::string kApp = wire::kDemoPushAppId;

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// The socket a service manager listens on for a service's state, at a path in `folder`.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& folder) : path_((folder / "notify").string()) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return bound_; }
  const std::string& Path() const { return path_; }
  // The next datagram; empty when none comes within a patience only a hung test runs out of.
  std::string Next() {
    pollfd one{fd_, POLLIN, 0};
    if (poll(&one, 1, 20'000) <= 0) return "";
    char text[512];
    ssize_t got = recv(fd_, text, sizeof text, 0);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// An environment variable set for the processes started while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

std::vector<std::string> ServeOptionsFor(const std::filesystem::path& data,
                                         std::vector<std::string> more = {}) {
  std::vector<std::string> options = {"--data", data.string()};
  for (auto& option : support::TestDatabaseArgs(data)) options.push_back(option);
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

TEST(ServiceTest, AStopSignalAnswersWhatIsUnderWayAndEndsTheProcessWithZero) {
  for (int stopSignal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(stopSignal));
    TempFolder data;
    NotifySocket manager(data.Path());
    ASSERT_TRUE(manager.Bound());
    ScopedVariable notify("NOTIFY_SOCKET", manager.Path());
    support::ServerProcess server(KIVORA_SERVER_BINARY, ServeOptionsFor(data.Path()),
                                  data.Path() / "stderr.txt");
    ASSERT_NE(server.Port(), 0) << "the server did not start";
    EXPECT_EQ(manager.Next(), "READY=1");

    TestClient client(server.Port());
    Reply device = client.PostForm(wire::kPushRegisterPath, {{wire::kPushAppIdField, kApp}});
    ASSERT_EQ(device.status, 200) << device.body;
    // A second poll of a device answers the first: once one of the two has its answer, the
    // other is held by the server, past the reading of its request.
    auto answered = HoldPoll(server.Port(), device.body);
    auto held = HoldPoll(server.Port(), device.body);
    ASSERT_TRUE(WaitUntil([&] { return answered->Readable(0ms) || held->Readable(0ms); }));
    if (!answered->Readable(0ms)) std::swap(answered, held);
    ASSERT_TRUE(AnsweredWithNothing(answered->Receive(20s)));

    // A request whose head the server has read (it asked for the body) and whose body is still
    // on its way when the signal comes.
    const std::string body = "Language=English";
    RawConnection slow(server.Port());
    ASSERT_TRUE(
        slow.Send("POST /backend/Messages.php HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n"));
    ASSERT_EQ(StatusOf(slow.Receive(20s)), 100);
    ASSERT_TRUE(slow.Send(body.substr(0, 4)));

    ASSERT_EQ(kill(server.Pid(), stopSignal), 0);
    EXPECT_EQ(manager.Next(), "STOPPING=1");
    EXPECT_TRUE(AnsweredWithNothing(held->Receive(20s))) << "the held poll got no empty list";
    // Stopping took no new connection before it ended the held polls.
    RawConnection late(server.Port());
    if (late.Connected() && late.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n")) {
      EXPECT_EQ(late.Receive(20s), "") << "a connection made during the stop was served";
    }
    ASSERT_TRUE(slow.Send(body.substr(4)));
    std::string reply = slow.Receive(20s);
    EXPECT_EQ(StatusOf(reply), 200) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    EXPECT_EQ(server.WaitForExit(60s), 0) << ReadWhole(data.Path() / "stderr.txt");
  }
}

TEST(ServiceTest, SighupReopensTheAccessLogAtItsPathForLogrotate) {
  TempFolder data;
  const auto log = data.Path() / "access.log";
  const auto rotated = data.Path() / "access.log.1";
  const auto errors = data.Path() / "stderr.txt";
  support::ServerProcess server(KIVORA_SERVER_BINARY,
                                ServeOptionsFor(data.Path(), {"--access-log", log.string()}), errors);
  ASSERT_NE(server.Port(), 0) << "the server did not start";
  TestClient client(server.Port());
  auto logged = [&](const std::filesystem::path& file, const std::string& path) {
    return WaitUntil([&] { return ReadWhole(file).find(" " + path + " ") != std::string::npos; });
  };

  for (const std::string round : {"first", "second"}) {
    SCOPED_TRACE(round);
    const std::string before = "/before-" + round, after = "/after-" + round;
    EXPECT_EQ(client.Get(before).status, 404);
    ASSERT_TRUE(logged(log, before));
    std::filesystem::rename(log, rotated);
    ASSERT_EQ(kill(server.Pid(), SIGHUP), 0);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(log); })) << ReadWhole(errors);
    EXPECT_EQ(client.Get(after).status, 404);
    EXPECT_TRUE(logged(log, after));
    EXPECT_EQ(ReadWhole(rotated).find(after), std::string::npos)
        << "a line after SIGHUP went to the old file";
    EXPECT_EQ(ReadWhole(log).find(before), std::string::npos);
    std::filesystem::remove(rotated);
  }
  EXPECT_EQ(client.Get("/healthz").status, 200) << "SIGHUP stopped the server";
}

TEST(ServiceTest, TheVersionIsTheProjects) {
  auto result = support::RunProgram({KIVORA_SERVER_BINARY, "--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, std::string("kivora-server ") + KIVORA_PROJECT_VERSION + "\n");
}

TEST(ServiceTest, ConfigCheckRefusesABadFileWithStatusTwoAndShowsAGoodOneMasked) {
  TempFolder folder;
  const auto file = folder.Path() / "kivora-server.conf";
  std::ofstream(file)
      << "# the laboratory's server\nworkers = 4\nsmtp = smtps://mailer:relaypass@relay:465\n";
  auto good = support::RunProgram({KIVORA_SERVER_BINARY, "config", "check", "--config", file.string()});
  EXPECT_EQ(good.exitCode, 0) << good.errors;
  EXPECT_NE(good.output.find("(file " + file.string() + ":2)"), std::string::npos) << good.output;
  EXPECT_EQ(good.output.find("relaypass"), std::string::npos) << good.output;

  std::ofstream(file, std::ios::app) << "listen-address = 0.0.0.0:80\n";
  auto bad = support::RunProgram({KIVORA_SERVER_BINARY, "config", "check", "--config", file.string()});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.errors.find(file.string() + ":4: unknown key \"listen-address\""), std::string::npos)
      << bad.errors;
  // serve reads the same file the same way.
  auto serve = support::RunProgram({KIVORA_SERVER_BINARY, "serve", "--config", file.string(), "--data",
                                    (folder.Path() / "data").string()});
  EXPECT_EQ(serve.exitCode, 2);
  EXPECT_NE(serve.errors.find(":4: unknown key"), std::string::npos) << serve.errors;
}

}  // namespace
}  // namespace kivora::server::test
