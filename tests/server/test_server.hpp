#pragma once

#include "server/http_server.hpp"
#include "server/unix_clock.hpp"
#include "server/mail_sender.hpp"
#include "server/outbox_mailer.hpp"
#include "server/picture_cache.hpp"
#include "server/storage/storage_factory.hpp"
#include "support/scratch_folder.hpp"
#include "support/test_database.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kivora::server::test {

// A fresh folder under the system's temp dir, removed with everything in it at the end.
using TempFolder = support::ScratchFolder;

// Runs SQL on a SQLite file without the storage (and so without its foreign key checks), as an
// older server or a repair tool would; fails the test when SQLite refuses it.
void ExecSqlite(const std::filesystem::path& file, const std::string& sql);

struct Reply {
  int status = 0;  // 0 when the request did not get through
  std::string body;
  httplib::Headers headers;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Posts and GETs as the app sends them, to a server on 127.0.0.1. Like the app, the client keeps
// the session token of its last sign-in reply and sends it as "Authorization: Bearer …" on every
// request after it.
class TestClient {
 public:
  // `fromAddress`: the loopback address it connects from; empty: the system's choice.
  explicit TestClient(int port, const std::string& fromAddress = "");
  Reply PostForm(const std::string& path, const Fields& fields);
  Reply PostRaw(const std::string& path, const std::string& body, const std::string& contentType);
  Reply UploadPhoto(const std::string& fileName, const std::string& bytes,
                    const std::string& path = "/backend/UploadImageProfile.php");
  Reply Get(const std::string& path, const httplib::Headers& headers = {});

  // The token it sends; empty: it sends no Authorization header.
  const std::string& Session() const { return session_; }
  void UseSession(std::string token) {
    session_ = std::move(token);
    authorization_.clear();
  }
  // Sends this Authorization header as it is instead, until the next UseSession.
  void UseAuthorization(std::string value) { authorization_ = std::move(value); }

 private:
  Reply From(const httplib::Result& result);
  httplib::Headers WithSession(httplib::Headers headers = {}) const;
  httplib::Client client_;
  std::string session_;
  std::string authorization_;
};

// A clock for the server that stands still until the test moves it, so code expiry, the repeat
// window, the hourly counts and mail retries come about when the test says, without waiting.
// It starts at the wall clock's time. Outlives the servers that read it.
class ManualClock {
 public:
  ManualClock() : now_(WallClockSeconds()) {}
  std::int64_t Now() const { return now_; }
  void Advance(std::int64_t seconds) { now_ += seconds; }
  UnixClock Reader() const {
    return [this] { return now_.load(); };
  }

 private:
  std::atomic<std::int64_t> now_;
};

// What a test may change about its server.
struct TestServerOptions {
  // Empty: a fresh temp folder. Otherwise an existing data folder (its kivora.sqlite3 and
  // outbox) is served.
  std::filesystem::path dataFolder;
  // The --db URL served; empty: the engine the tests run on (support::TestDatabaseFor).
  std::string database;
  ServerSettings settings;
  // Short waits, so that a retried mail goes out within a test's patience: polls every 200 ms,
  // 60 s leases, retries after 1 s and then every 2 s.
  MailSenderSettings mailSender{std::chrono::milliseconds(200), 60, 1, 2};
  // What the mail sender sends through, made from the outbox mailer of the data folder; empty:
  // the outbox mailer itself.
  std::function<std::unique_ptr<Mailer>(Mailer& outbox)> mailer;
  // The routes' and the mail sender's clock; empty: the wall clock.
  UnixClock clock;
  // How long the picture cache keeps a picture it loaded.
  std::chrono::milliseconds pictureCacheTime{5000};
};

// kivora-server in this process on an ephemeral loopback port, with a real SQLite database,
// its mail sender and an outbox in a temp folder.
class TestServer {
 public:
  TestServer();
  // Serves an existing data folder (its kivora.sqlite3 and outbox) instead of a fresh one.
  explicit TestServer(const std::filesystem::path& dataFolder);
  // A fresh folder, with these settings (limits, time-outs) in place of the defaults.
  explicit TestServer(ServerSettings settings);
  explicit TestServer(TestServerOptions options);
  ~TestServer();

  int Port() const { return port_; }
  TestClient Client() const { return TestClient(port_); }
  Storage& Store() { return *storage_; }
  const std::filesystem::path& Folder() const { return data_; }
  // Connections the HTTP front holds open now, every state.
  std::size_t OpenConnections() const { return http_->OpenConnections(); }
  // Those of them in one state (idle, reading a head, ...), as the front makes room by it.
  std::size_t ConnectionsIn(ConnectionTable::State state) const { return http_->ConnectionsIn(state); }
  // Push polls waiting for a notification now.
  std::size_t WaitingPolls() const { return http_->WaitingPolls(); }
  // Stops the HTTP front and the mail sender (aborting a send in flight).
  void Stop();
  std::string StopAndReadAccessLog();

  // A session for the account of `email`, made as a sign-in makes one; returns its token, or ""
  // when there is no such account.
  std::string SignIn(const std::string& email);

  // Mail goes out on the sender's thread, so these wait (up to 10 s) for it to arrive.
  // The code of the newest mail in the outbox addressed to `email`; empty when none came.
  std::string MailedCode(const std::string& email) const;
  // The codes of the first `count` mails to `email`, oldest first; fewer when fewer came.
  std::vector<std::string> MailedCodes(const std::string& email, std::size_t count) const;
  // The whole newest mail to `email`; empty when none came.
  std::string MailText(const std::string& email) const;
  // Waits (up to 10 s) until the mail sender has dealt with every queued mail; false when some
  // are left.
  bool WaitForEmptyQueue() const;
  // The mails in the outbox once the queue is empty (or after 10 s).
  std::size_t MailCount() const;
  // Mails waiting in the queue, sent or not.
  std::size_t QueuedMailCount() const;
  // The operator's lines so far; `WaitForNotice` waits (up to 10 s) for one that holds `part`.
  std::vector<std::string> Notices() const;
  bool WaitForNotice(const std::string& part) const;

 private:
  TempFolder folder_;
  std::filesystem::path data_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<OutboxMailer> outbox_;
  std::unique_ptr<Mailer> mailer_;
  std::unique_ptr<MailSender> sender_;
  mutable std::mutex noticesMutex_;
  std::vector<std::string> notices_;
  std::unique_ptr<PictureCache> pictures_;
  std::unique_ptr<ServerContext> context_;
  std::ostringstream logStream_;
  std::unique_ptr<AccessLog> accessLog_;
  std::unique_ptr<HttpServer> http_;
  std::thread thread_;
  int port_ = 0;
};

// The code of the newest mail to `email` in an outbox folder, waiting up to 10 s for one to
// arrive; empty when none came.
std::string MailedCodeIn(const std::filesystem::path& outbox, const std::string& email);

// Fields of a registration as the app posts them.
Fields Registration(const std::string& email, const std::string& language = "English",
                    const std::string& firstName = "Ana", const std::string& lastName = "Martis");

// Splits keeping empty pieces, as the app reads every record reply.
std::vector<std::string> SplitKeepEmpty(const std::string& text, const std::string& marker);

// A small real JPEG.
std::string SampleJpeg(int variant = 0);

// Calls `done` until it holds, up to a patience that only a hung test runs out of.
template <typename Done>
bool WaitUntil(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// `kivora-server admin …` on the server's data folder, in this process, with the exit code
// main() would give; what it prints goes to `out`.
int Admin(const TestServer& server, std::vector<std::string> args, std::string* out = nullptr,
          const UnixClock& clock = WallClockSeconds);

}  // namespace kivora::server::test
