#include "test_server.hpp"

#include "server/login_codes.hpp"
#include "server/smtp_mailer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace kivora::server::test {
namespace {

template <typename Done>
bool WaitUntil(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A mail relay on loopback that takes every connection and never says a word.
class SilentRelay {
public:
  SilentRelay() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener_);
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;  // shut down
        connections_.push_back(connection);
        ++accepted_;
      }
    });
  }
  ~SilentRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int connection : connections_) ::close(connection);
  }

  std::string Url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
  int Accepted() const { return accepted_; }

private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> connections_;  // only the accepting thread touches it until the join
  std::thread thread_;
};

// Fails its first `failures` sends as a relay that defers mail would, then writes to `then`.
class FlakyMailer final : public Mailer {
public:
  FlakyMailer(Mailer& then, int failures) : then_(then), failures_(failures) {}
  std::string Send(const MailMessage& message) override {
    ++attempts_;
    if (failures_-- > 0) throw std::runtime_error("451 try again later");
    return then_.Send(message);
  }
  int Attempts() const { return attempts_; }

private:
  Mailer& then_;
  std::atomic<int> failures_;
  std::atomic<int> attempts_{0};
};

CodeMailLimits Limits(std::int64_t repeatWindowSeconds, int mailsPerAddress,
                      int requestsPerClient) {
  CodeMailLimits limits;
  limits.repeatWindowSeconds = repeatWindowSeconds;
  limits.mailsPerAddress = mailsPerAddress;
  limits.requestsPerClient = requestsPerClient;
  return limits;
}

Reply SendCode(TestClient& client, const std::string& email) {
  return client.PostForm("/backend/SendCode.php", {{"Email", email}, {"Code", "111111"}});
}

TEST(CodeMailTest, RequestsPastTheLimitsAreRefusedAndRepeatsMailNothing) {
  const std::string a = "a@orvanta.example";
  const std::string b = "b@orvanta.example";
  const std::string unknown = "nobody@orvanta.example";
  struct Step {
    std::string email;
    int status;
    std::string body;
  };
  struct Case {
    const char* name;
    CodeMailLimits limits;
    std::vector<Step> steps;
    std::size_t mails;
  };
  const Step sent{a, 200, "Email sent"};
  const Step refused{a, 429, "Too many requests"};
  const Case cases[] = {
      {"a repeat within the window is answered as sent", CodeMailLimits{},
       {sent, sent}, 1},
      {"past the mails of an address",
       Limits(0, 2, 100),
       {sent, sent, refused, {b, 200, "Email sent"}}, 3},
      {"past the requests of a client, unknown addresses counted",
       Limits(0, 10, 3),
       {sent, {unknown, 200, "Email don't exist!"}, {b, 200, "Email sent"},
        {unknown, 429, "Too many requests"}, refused},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettings settings;
    settings.codeMail = c.limits;
    TestServer server(settings);
    TestClient client = server.Client();
    client.PostForm("/backend/Register.php", Registration(a));
    client.PostForm("/backend/Register.php", Registration(b));
    for (const auto& step : c.steps) {
      auto reply = SendCode(client, step.email);
      EXPECT_EQ(reply.status, step.status) << step.email;
      EXPECT_EQ(reply.body, step.body) << step.email;
    }
    EXPECT_EQ(server.MailCount(), c.mails);
  }
}

TEST(CodeMailTest, RepliesNeverWaitOnAHangingRelayAndQueuedMailsOutliveTheServer) {
  SilentRelay relay;
  TempFolder data;
  constexpr int kPatients = 8;
  auto email = [](int i) { return "patient" + std::to_string(i) + "@orvanta.example"; };
  {
    TestServerOptions options;
    options.dataFolder = data.Path();
    options.settings.http.workerThreads = 2;  // fewer than the requests at once
    // Time-outs far past the test's patience: only the abort at shutdown ends the send.
    options.mailer = [&](Mailer&) {
      const SmtpTimeouts endless{std::chrono::hours(1), std::chrono::hours(1)};
      return std::make_unique<SmtpMailer>(relay.Url(), endless);
    };
    TestServer server(options);
    std::vector<Reply> replies(kPatients);
    std::vector<std::thread> patients;
    for (int i = 0; i < kPatients; ++i) {
      patients.emplace_back([&, i] {
        TestClient client = server.Client();
        client.PostForm("/backend/Register.php", Registration(email(i)));
        replies[i] = SendCode(client, email(i));
      });
    }
    for (auto& patient : patients) patient.join();
    for (const auto& reply : replies) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, "Email sent");
    }
    ASSERT_TRUE(WaitUntil([&] { return relay.Accepted() > 0; })) << "the relay was never tried";
    server.Stop();  // returns once the send in flight is aborted
    EXPECT_TRUE(server.WaitForNotice("mail: sending failed: "));
  }
  // The next server on the same database sends every mail, the aborted one included.
  TestServer restarted(data.Path());
  TestClient client = restarted.Client();
  for (int i = 0; i < kPatients; ++i) {
    std::string code = restarted.MailedCode(email(i));
    ASSERT_EQ(code.size(), 6u) << email(i);
    EXPECT_EQ(client.PostForm("/backend/CheckCode.php", {{"Code", code}, {"Email", email(i)}}).body,
              "Correct!")
        << email(i);
  }
}

TEST(CodeMailTest, FailedSendsAreRetriedUntilTheMailGoesOut) {
  FlakyMailer* flaky = nullptr;
  TestServerOptions options;
  options.mailer = [&](Mailer& outbox) {
    auto mailer = std::make_unique<FlakyMailer>(outbox, 2);
    flaky = mailer.get();
    return mailer;
  };
  TestServer server(options);
  TestClient client = server.Client();
  const std::string email = "retry@orvanta.example";
  client.PostForm("/backend/Register.php", Registration(email));
  ASSERT_EQ(SendCode(client, email).body, "Email sent");
  std::string code = server.MailedCode(email);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(client.PostForm("/backend/CheckCode.php", {{"Code", code}, {"Email", email}}).body,
            "Correct!");
  ASSERT_TRUE(server.WaitForNotice(" sent to "));
  EXPECT_EQ(flaky->Attempts(), 3);
  auto notices = server.Notices();
  const std::string failed = "mail: sending failed: 451 try again later";
  EXPECT_EQ(std::count(notices.begin(), notices.end(), failed), 2);
  const std::string sent =
      "mail: sign-in code for account 1 sent to " + (server.Folder() / "outbox").string();
  EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                          [&](const std::string& line) { return line.rfind(sent, 0) == 0; }),
            1);
}

TEST(CodeMailTest, MailIsDroppedOnceItsCodeHasExpired) {
  struct Case {
    const char* name;
    std::int64_t issuedAgo;
  };
  const Case cases[] = {
      {"expired while queued", kLoginCodeLifetimeSeconds + 1},
      {"expires while the relay keeps failing", kLoginCodeLifetimeSeconds - 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlakyMailer* never = nullptr;
    TestServerOptions options;
    options.mailer = [&](Mailer& outbox) {
      auto mailer = std::make_unique<FlakyMailer>(outbox, 1'000'000);
      never = mailer.get();
      return mailer;
    };
    TestServer server(options);
    Account account;
    account.email = "expired@orvanta.example";
    server.Store().CreateAccount(account);
    account = *server.Store().FindAccount(account.email);
    const std::int64_t issued = std::time(nullptr) - c.issuedAgo;
    const MailMessage mail{"from@orvanta.example", account.email, "Code", "123456"};
    ASSERT_EQ(server.Store().QueueLoginCode(account, SealLoginCode("123456", issued), mail,
                                            "127.0.0.1", issued, CodeMailLimits{}),
              CodeRequest::Queued);
    EXPECT_TRUE(server.WaitForNotice("mail: sign-in code for account 1 dropped: "));
    EXPECT_EQ(server.QueuedMailCount(), 0u);
    EXPECT_EQ(server.MailCount(), 0u);
    if (c.issuedAgo > kLoginCodeLifetimeSeconds) {
      EXPECT_EQ(never->Attempts(), 0);
    }
  }
}

TEST(CodeMailTest, SmtpMailerGivesUpOnARelayThatIsSilentOrAbsent) {
  SilentRelay silent;
  // A port that was just free: nothing listens there.
  std::string absent;
  {
    SilentRelay closed;
    absent = closed.Url();
  }
  struct Case {
    std::string url;
    const char* error;
  };
  const Case cases[] = {{silent.Url(), "Timeout was reached"},
                        {absent, "Couldn't connect to server"}};
  const SmtpTimeouts quick{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SmtpMailer mailer(c.url, quick);
    try {
      mailer.Send(MailMessage{"from@orvanta.example", "to@orvanta.example", "Code", "123456"});
      ADD_FAILURE() << "the send did not fail";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace kivora::server::test
