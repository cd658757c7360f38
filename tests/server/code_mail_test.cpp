#include "test_server.hpp"

#include "server/login_codes.hpp"
#include "server/smtp_mailer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kivora::server::test {
namespace {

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

// The default limits with smaller counts, so a case runs past them in a few requests.
CodeMailLimits Limits(int mailsPerAddress, int requestsPerClient) {
  CodeMailLimits limits;
  limits.mailsPerAddress = mailsPerAddress;
  limits.requestsPerClient = requestsPerClient;
  return limits;
}

// A six-digit code that is certainly not `code`.
std::string Other(const std::string& code) {
  std::string other = code;
  other[0] = code[0] == '9' ? '0' : static_cast<char>(code[0] + 1);
  return other;
}

Reply SendCode(TestClient& client, const std::string& email) {
  return client.PostForm("/backend/SendCode.php", {{"Email", email}, {"Code", "111111"}});
}

TEST(CodeMailTest, RequestsPastTheLimitsAreRefusedAndRepeatsMailNothing) {
  const std::string a = "a@orvanta.example";
  const std::string b = "b@orvanta.example";
  const std::string unknown = "nobody@orvanta.example";
  struct Step {
    std::int64_t after;  // seconds on the server's clock since the step before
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
  auto sent = [&](std::int64_t after) { return Step{after, a, 200, "Email sent"}; };
  auto refused = [&](std::int64_t after) { return Step{after, a, 429, "Too many requests"}; };
  constexpr std::int64_t kHour = 60 * 60;
  const Case cases[] = {
      {"a repeat within the 5 s window is answered as sent; at its end a new code is mailed",
       CodeMailLimits{},
       {sent(0), sent(4), sent(1)},
       2},
      {"past the mails of an address, until its hour is over",
       Limits(2, 100),
       {sent(0), sent(5), refused(5), {0, b, 200, "Email sent"}, sent(kHour)},
       4},
      {"past the requests of a client, unknown addresses counted, until its hour is over",
       Limits(10, 3),
       {sent(0),
        {0, unknown, 200, "Email don't exist!"},
        {0, b, 200, "Email sent"},
        {0, unknown, 429, "Too many requests"},
        refused(5),
        sent(kHour)},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    TestServerOptions options;
    options.settings.codeMail = c.limits;
    options.clock = clock.Reader();
    TestServer server(options);
    TestClient client = server.Client();
    client.PostForm("/backend/Register.php", Registration(a));
    client.PostForm("/backend/Register.php", Registration(b));
    std::int64_t at = 0;
    for (const auto& step : c.steps) {
      if (step.after > 0) {
        // What was queued goes out before the clock moves on, as it would within the seconds a
        // relay takes; left queued past its code's life, a mail would be dropped instead.
        ASSERT_TRUE(server.WaitForEmptyQueue());
        clock.Advance(step.after);
      }
      at += step.after;
      auto reply = SendCode(client, step.email);
      EXPECT_EQ(reply.status, step.status) << step.email << " at " << at << " s";
      EXPECT_EQ(reply.body, step.body) << step.email << " at " << at << " s";
    }
    EXPECT_EQ(server.MailCount(), c.mails);
  }
}

// Someone who knows a patient's address asks for codes from a few client addresses and guesses
// at them. The patient's own request is still mailed, the guesses neither end its code nor count
// against it, and it signs in on the device it was asked for with the binding of its mail alone.
TEST(CodeMailTest, AnotherClientsRequestsAndGuessesDoNotKeepThePatientFromSigningIn) {
  const std::string patient = "patient@orvanta.example";
  ManualClock clock;
  TestServerOptions options;
  options.clock = clock.Reader();
  TestServer server(options);
  TestClient device(server.Port(), "127.0.0.1");
  ASSERT_EQ(device.PostForm("/backend/Register.php", Registration(patient)).body, "User registered");

  // Three clients ask for codes for the address, 5 s apart, as often as they are let.
  const std::vector<std::string> attackers = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::map<std::string, int> mailed;
  for (int round = 0; round < 4; ++round) {
    for (const auto& address : attackers) {
      TestClient attacker(server.Port(), address);
      auto reply = attacker.PostForm("/backend/SendCode.php", {{"Email", patient}, {"SignInBinding", ""}});
      if (reply.body == "Email sent") ++mailed[address];
      else EXPECT_EQ(reply.status, 429) << address << " round " << round;
      ASSERT_TRUE(server.WaitForEmptyQueue());
      clock.Advance(5);
    }
  }
  for (const auto& address : attackers) EXPECT_EQ(mailed[address], 3) << "one client's share of the address's 10";

  auto sent = device.PostForm("/backend/SendCode.php", {{"Email", patient}, {"SignInBinding", ""}});
  ASSERT_EQ(sent.body, "Email sent");
  auto header = sent.headers.find("Kivora-Sign-In-Binding");
  ASSERT_NE(header, sent.headers.end()) << "the reply hands the app its binding";
  const std::string binding = header->second;
  EXPECT_TRUE(IsCodeBinding(binding)) << binding;
  ASSERT_TRUE(server.WaitForEmptyQueue());
  const std::string code = server.MailedCode(patient);
  ASSERT_EQ(code.size(), 6u);

  // Wrong guesses without the binding and with made-up ones, more than a code's five attempts,
  // and the patient's own code without its binding: none of them ends or uses up the code.
  TestClient guesser(server.Port(), "127.0.0.2");
  for (const std::string& guessed : {std::string(""), std::string(64, 'a'), std::string("x")}) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(guesser.PostForm("/backend/CheckCode.php",
                                 {{"Email", patient}, {"Code", i == 0 ? code : "000000"}, {"SignInBinding", guessed}})
                    .body,
                "Don't correct!")
          << "binding \"" << guessed << "\" guess " << i;
    }
  }
  // A client past its wrong guesses is refused before anything is tried.
  TestClient flooder(server.Port(), "127.0.0.5");
  for (int i = 0; i < CodeMailLimits{}.wrongGuessesPerClient; ++i) {
    ASSERT_EQ(flooder.PostForm("/backend/CheckCode.php", {{"Email", patient}, {"Code", "000000"}}).body,
              "Don't correct!");
  }
  auto refused = flooder.PostForm("/backend/CheckCode.php", {{"Email", patient}, {"Code", code}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too many requests");

  // The patient's device mistypes four times, then signs in with the mailed code.
  for (int i = 0; i < kLoginCodeMaxAttempts - 1; ++i) {
    EXPECT_EQ(device.PostForm("/backend/CheckCode.php", {{"Email", patient}, {"Code", Other(code)}, {"SignInBinding", binding}})
                  .body,
              "Don't correct!");
  }
  auto signedIn = device.PostForm("/backend/CheckCode.php", {{"Email", patient}, {"Code", code}, {"SignInBinding", binding}});
  EXPECT_EQ(signedIn.body, "Correct!");
  EXPECT_NE(signedIn.headers.find("Kivora-Session"), signedIn.headers.end());
}

// Codes asked for without a binding (an older app) keep today's rules among themselves: the
// newest codes all sign in, and the fifth wrong guess ends them, but never a bound code.
TEST(CodeMailTest, GuessesWithoutABindingEndOnlyTheCodesAskedForWithoutOne) {
  const std::string patient = "older.app@orvanta.example";
  ManualClock clock;
  TestServerOptions options;
  options.clock = clock.Reader();
  TestServer server(options);
  TestClient older(server.Port(), "127.0.0.1");
  TestClient newer(server.Port(), "127.0.0.2");
  older.PostForm("/backend/Register.php", Registration(patient));
  ASSERT_EQ(older.PostForm("/backend/SendCode.php", {{"Email", patient}}).body, "Email sent");
  ASSERT_TRUE(server.WaitForEmptyQueue());
  const std::string unbound = server.MailedCode(patient);
  auto sent = newer.PostForm("/backend/SendCode.php", {{"Email", patient}, {"SignInBinding", ""}});
  ASSERT_EQ(sent.body, "Email sent");
  EXPECT_EQ(sent.headers.count("Kivora-Sign-In-Binding"), 1u);
  ASSERT_TRUE(server.WaitForEmptyQueue());
  const std::string bound = server.MailedCode(patient);
  const std::string binding = sent.headers.find("Kivora-Sign-In-Binding")->second;

  for (int i = 0; i < kLoginCodeMaxAttempts; ++i) {
    EXPECT_EQ(older.PostForm("/backend/CheckCode.php", {{"Email", patient}, {"Code", "000000"}}).body, "Don't correct!");
  }
  EXPECT_EQ(older.PostForm("/backend/CheckCode.php", {{"Email", patient}, {"Code", unbound}}).body, "Don't correct!")
      << "the fifth wrong guess ended the unbound code";
  EXPECT_EQ(newer.PostForm("/backend/CheckCode.php", {{"Email", patient}, {"Code", bound}, {"SignInBinding", binding}}).body,
            "Correct!");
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
  ManualClock clock;
  TestServerOptions options;
  options.clock = clock.Reader();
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
  const std::string failed = "mail: sending failed: 451 try again later";
  auto failures = [&] {
    auto notices = server.Notices();
    return std::count(notices.begin(), notices.end(), failed);
  };
  // The test server's sender tries again 1 s after the first failure and 2 s after the
  // second; the clock stands still until those waits are over.
  const std::int64_t retryWaits[] = {1, 2};
  for (std::size_t i = 0; i < std::size(retryWaits); ++i) {
    ASSERT_TRUE(WaitUntil([&] { return failures() == static_cast<std::ptrdiff_t>(i + 1); }));
    clock.Advance(retryWaits[i]);
  }
  std::string code = server.MailedCode(email);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(client.PostForm("/backend/CheckCode.php", {{"Code", code}, {"Email", email}}).body, "Correct!");
  ASSERT_TRUE(server.WaitForNotice(" sent to "));
  EXPECT_EQ(flaky->Attempts(), 3);
  EXPECT_EQ(failures(), 2);
  auto notices = server.Notices();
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
    // How far the clock moves once the first send has failed; 0: it stands still.
    std::int64_t afterTheFirstFailure;
    const char* reason;
    int attempts;
  };
  const Case cases[] = {
      {"expired while queued", kLoginCodeLifetimeSeconds + 1, 0, "its code expired before it was sent", 0},
      // Tried again 1 s before the code expires; the next try would come after it.
      {"expires while the relay keeps failing", 0, kLoginCodeLifetimeSeconds - 1,
       "its code expires before the next try", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlakyMailer* never = nullptr;
    ManualClock clock;
    TestServerOptions options;
    options.clock = clock.Reader();
    options.mailer = [&](Mailer& outbox) {
      auto mailer = std::make_unique<FlakyMailer>(outbox, 1'000'000);
      never = mailer.get();
      return mailer;
    };
    TestServer server(options);
    Account account;
    account.email = "expired@orvanta.example";
    server.Store().Accounts().Create(account);
    account = *server.Store().Accounts().Find(account.email);
    const std::int64_t issued = clock.Now() - c.issuedAgo;
    const MailMessage mail{"from@orvanta.example", account.email, "Code", "123456"};
    ASSERT_EQ(server.Store().LoginCodes().Queue(account, SealLoginCode("123456", issued), mail, "127.0.0.1",
                                            issued, CodeMailLimits{}),
              CodeRequest::Queued);
    if (c.afterTheFirstFailure > 0) {
      ASSERT_TRUE(server.WaitForNotice("mail: sending failed: "));
      clock.Advance(c.afterTheFirstFailure);
    }
    EXPECT_TRUE(server.WaitForNotice(std::string("mail: sign-in code for account 1 dropped: ") + c.reason));
    EXPECT_EQ(server.QueuedMailCount(), 0u);
    EXPECT_EQ(server.MailCount(), 0u);
    EXPECT_EQ(never->Attempts(), c.attempts);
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
  const Case cases[] = {{silent.Url(), "Timeout was reached"}, {absent, "Couldn't connect to server"}};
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
