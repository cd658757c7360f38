/*
 * Runs a complete server inside the test process and gives tests the means to drive and inspect
 * it. The TestServer constructor builds storage, mail sender, picture cache, context and HTTP
 * front so that each part exists before the next refers to it, then runs the front on its own
 * thread. Requests travel over loopback through TestClient; mail leaves on the sender's thread as
 * files in the data folder's outbox, which the mail helpers poll and parse. Notices are shared
 * between threads under a mutex, while the access log has no lock and is read only after Stop.
 */
#include "test_server.hpp"

#include "server/command_line.hpp"
#include "server/commands.hpp"
#include "server/demo_pictures.hpp"
#include "server/digest.hpp"
#include "server/patient_sessions.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <optional>

namespace kivora::server::test {

void ExecSqlite(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // ASSERT_EQ returns from this helper alone, so the calling test carries on after a failed open;
  // the helper has to return void for it to compile.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  // The message is allocated only on an error; after a success the pointer is still null, which
  // sqlite3_free accepts.
  sqlite3_free(error);
  sqlite3_close(db);
}

TestClient::TestClient(int port, const std::string& fromAddress) : client_("127.0.0.1", port) {
  if (!fromAddress.empty()) client_.set_interface(fromAddress);  // an address works as well as a name
  // Times are in seconds. A request that runs out of them comes back as an empty result, which
  // From turns into status 0, so a stuck server fails an expectation instead of hanging the test.
  client_.set_connection_timeout(5);
  client_.set_read_timeout(20);
  client_.set_write_timeout(20);
}

Reply TestClient::From(const httplib::Result& result) {
  if (!result) return {};
  // A reply without the header leaves the earlier token in place, so one sign-in serves the
  // requests that follow it.
  if (result->has_header("Kivora-Session")) session_ = result->get_header_value("Kivora-Session");
  return {result->status, result->body, result->headers};
}

// A value set by UseAuthorization wins over the session token. Headers is a multimap, so emplace
// adds to an Authorization already there rather than replacing it; Get therefore checks for one
// before calling this.
httplib::Headers TestClient::WithSession(httplib::Headers headers) const {
  if (!authorization_.empty()) {
    headers.emplace("Authorization", authorization_);
  } else if (!session_.empty()) {
    headers.emplace("Authorization", "Bearer " + session_);
  }
  return headers;
}

Reply TestClient::PostForm(const std::string& path, const Fields& fields) {
  httplib::Params params(fields.begin(), fields.end());
  return From(client_.Post(path, WithSession(), params));
}

Reply TestClient::PostRaw(const std::string& path, const std::string& body, const std::string& contentType) {
  return From(client_.Post(path, WithSession(), body, contentType));
}

Reply TestClient::UploadPhoto(const std::string& fileName, const std::string& bytes,
                              const std::string& path) {
  // Each item is name, content, file name and content type; the empty file name makes frameCount a
  // plain form field beside the file.
  httplib::MultipartFormDataItems items = {{"frameCount", "1234", "", ""},
                                           {"file", bytes, fileName, "image/jpg"}};
  return From(client_.Post(path, WithSession(), items));
}

Reply TestClient::Get(const std::string& path, const httplib::Headers& headers) {
  // A test that sets its own Authorization header sends that one alone.
  return From(client_.Get(path, headers.count("Authorization") ? headers : WithSession(headers)));
}

TestServer::TestServer() : TestServer(TestServerOptions{}) {}

namespace {

TestServerOptions InFolder(const std::filesystem::path& dataFolder) {
  TestServerOptions options;
  options.dataFolder = dataFolder;
  return options;
}

TestServerOptions WithSettings(ServerSettings settings) {
  TestServerOptions options;
  options.settings = std::move(settings);
  return options;
}

}  // namespace

TestServer::TestServer(const std::filesystem::path& dataFolder) : TestServer(InFolder(dataFolder)) {}

TestServer::TestServer(ServerSettings settings) : TestServer(WithSettings(std::move(settings))) {}

// folder_ is declared before data_, so its path exists by the time data_ is initialised from it.
TestServer::TestServer(TestServerOptions options)
    : data_(options.dataFolder.empty() ? folder_.Path() : options.dataFolder) {
  // On SQLite the data folder's kivora.sqlite3, as `serve --data` opens it.
  storage_ = OpenStorage(options.database.empty() ? support::TestDatabaseFor(data_) : options.database, data_);
  outbox_ = std::make_unique<OutboxMailer>(data_ / "outbox");
  if (options.mailer) mailer_ = options.mailer(*outbox_);
  auto notice = [this](const std::string& text) {
    std::lock_guard lock(noticesMutex_);
    notices_.push_back(text);
  };
  UnixClock clock = options.clock ? options.clock : UnixClock(WallClockSeconds);
  sender_ = std::make_unique<MailSender>(*storage_, mailer_ ? *mailer_ : *outbox_, notice, clock,
                                         options.mailSender);
  pictures_ = std::make_unique<PictureCache>(*storage_, 64u << 20, options.pictureCacheTime);
  // Comes after the sender for two reasons: the wake function reaches through sender_, and clock
  // is moved away here after the sender was given it.
  context_ =
      std::make_unique<ServerContext>(ServerContext{*storage_, *pictures_, std::move(options.settings),
                                                    notice, [this] { sender_->Wake(); }, std::move(clock)});
  accessLog_ = std::make_unique<AccessLog>(logStream_);
  http_ = std::make_unique<HttpServer>(*context_, accessLog_.get());
  // Port 0 lets the system pick a free port, so servers running side by side do not collide.
  // Binding here and not on the thread means port_ is set before the constructor returns.
  port_ = http_->Bind("127.0.0.1", 0);
  sender_->Start();
  thread_ = std::thread([this] { http_->Run(); });
}

TestServer::~TestServer() { Stop(); }

// May be called more than once: the destructor calls it again after a test did, and finds the
// thread already joined. The front goes first, so its handlers are done before the sender they
// wake is stopped. MailSender::Stop runs on every call and has to bear that.
void TestServer::Stop() {
  if (thread_.joinable()) {
    http_->Stop();
    thread_.join();
  }
  sender_->Stop();
}

// Storage is handed only the token's digest; the token itself goes to the caller. Time comes from
// the server's clock, so under a ManualClock the session's age follows the test.
std::string TestServer::SignIn(const std::string& email) {
  std::string token = HexOf(SecureRandomBytes(kSessionTokenBytes));
  const std::int64_t now = context_->now();
  const bool created =
      storage_->Sessions().Create(email, Sha256(token), now, now - context_->settings.sessions.idleSeconds);
  return created ? token : "";
}

std::string TestServer::StopAndReadAccessLog() {
  // The server writes a line after its reply has gone out; once its workers are joined the
  // log is complete and no longer written.
  Stop();
  return logStream_.str();
}

namespace {

// "MILLIS-PID-SEQUENCE.eml" to (millis, sequence); nothing for any other name.
std::optional<std::pair<long long, long long>> OutboxOrder(const std::string& name) {
  long long millis = 0, pid = 0, sequence = 0;
  int used = 0;
  // sscanf returns 3 once the numbers are read, even if ".eml" does not follow, so the position
  // from %n decides. "1700-42-3.eml" sets used to 13, the full length. With ".eml.tmp" at the end
  // used is still 13 but the name has 17 characters, and with ".tmp" used stays 0; both are
  // rejected.
  if (std::sscanf(name.c_str(), "%lld-%lld-%lld.eml%n", &millis, &pid, &sequence, &used) != 3 ||
      static_cast<std::size_t>(used) != name.size()) {
    return std::nullopt;
  }
  return std::pair{millis, sequence};
}

// The six digits on the line after the blank line that opens the code block of the mail.
std::string CodeIn(const std::string& mail) {
  const std::string lead = "\n    ";
  auto at = mail.find(lead);
  if (at == std::string::npos) return "";
  // "\n    482913\r\n" gives "482913". A mail that ends early yields a shorter piece, which the
  // size check turns into an empty result.
  std::string code = mail.substr(at + lead.size(), 6);
  bool digits = code.size() == 6 && code.find_first_not_of("0123456789") == std::string::npos;
  return digits ? code : "";
}

// The mails to `email` in the outbox, oldest first.
std::vector<std::string> MailsTo(const std::filesystem::path& outbox, const std::string& email) {
  std::vector<std::pair<std::pair<long long, long long>, std::string>> mails;
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    auto order = OutboxOrder(entry.path().filename().string());
    if (!order) continue;
    std::ifstream file(entry.path());
    std::string text((std::istreambuf_iterator<char>(file)), {});
    // The line end is part of the search, so an address that merely begins with `email` does not
    // match.
    if (text.find("To: " + email + "\r\n") == std::string::npos) continue;
    mails.emplace_back(*order, std::move(text));
  }
  // Directory order is unspecified. The keys compare as numbers, millis first and then sequence,
  // so 9 comes before 10.
  std::sort(mails.begin(), mails.end());
  std::vector<std::string> texts;
  for (auto& [order, text] : mails) texts.push_back(std::move(text));
  return texts;
}

// The newest mail to `email`, waiting up to 10 s for one; empty when none came.
std::string NewestMailTo(const std::filesystem::path& outbox, const std::string& email) {
  std::vector<std::string> mails;
  // Any mail already there ends the wait at once. A test expecting a second mail to the same
  // address could still get the first; MailedCodes with a count of 2 waits for both.
  WaitUntil([&] {
    mails = MailsTo(outbox, email);
    return !mails.empty();
  });
  return mails.empty() ? "" : mails.back();
}

}  // namespace

std::string MailedCodeIn(const std::filesystem::path& outbox, const std::string& email) {
  return CodeIn(NewestMailTo(outbox, email));
}

std::string TestServer::MailText(const std::string& email) const {
  return NewestMailTo(data_ / "outbox", email);
}

std::string TestServer::MailedCode(const std::string& email) const { return CodeIn(MailText(email)); }

std::vector<std::string> TestServer::MailedCodes(const std::string& email, std::size_t count) const {
  std::vector<std::string> mails;
  WaitUntil([&] {
    mails = MailsTo(data_ / "outbox", email);
    return mails.size() >= count;
  });
  std::vector<std::string> codes;
  // A mail without a code adds an empty string, so positions still match the order of the mails.
  for (std::size_t i = 0; i < mails.size() && i < count; ++i) codes.push_back(CodeIn(mails[i]));
  return codes;
}

std::size_t TestServer::QueuedMailCount() const {
  return static_cast<std::size_t>(storage_->MailQueue().Count());
}

bool TestServer::WaitForEmptyQueue() const {
  return WaitUntil([&] { return QueuedMailCount() == 0; });
}

std::size_t TestServer::MailCount() const {
  // The result is ignored: after a time-out the count is simply what has arrived by then.
  WaitForEmptyQueue();
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data_ / "outbox")) {
    count += entry.path().extension() == ".eml";
  }
  return count;
}

std::vector<std::string> TestServer::Notices() const {
  std::lock_guard lock(noticesMutex_);
  return notices_;
}

bool TestServer::WaitForNotice(const std::string& part) const {
  // Each round searches a fresh copy, so the mutex is free between rounds and other threads can
  // add the awaited line.
  return WaitUntil([&] {
    auto lines = Notices();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
  });
}

Fields Registration(const std::string& email, const std::string& language, const std::string& firstName,
                    const std::string& lastName) {
  return {{"LanguageField", language},       {"FirsNameField", firstName}, {"LastNameField", lastName},
          {"PhoneField", "+599 9 555 0123"}, {"EmailField", email},        {"AgreeField", "Yes"},
          {"CreationDate", "2026-12-22"}};
}

// "a;;b;" split at ";" gives "a", "", "b" and "", one piece more than there are markers; an empty
// text gives one empty piece. The marker must not be empty, or start would never advance.
std::vector<std::string> SplitKeepEmpty(const std::string& text, const std::string& marker) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(marker, start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + marker.size();
  }
}

std::string SampleJpeg(int variant) { return DemoMessagePicture(variant, 64, 48); }

int Admin(const TestServer& server, std::vector<std::string> args, std::string* out, const UnixClock& clock) {
  args.push_back("--data");
  args.push_back(server.Folder().string());
  for (auto& arg : support::TestDatabaseArgs(server.Folder())) args.push_back(arg);
  testing::internal::CaptureStdout();
  int code;
  // Exceptions become exit codes here because one that escaped would skip GetCapturedStdout and
  // leave the process's stdout captured.
  try {
    code = RunAdmin(args, clock);
  } catch (const UsageError&) {
    code = 2;
  } catch (const std::exception&) {
    code = 1;
  }
  std::string printed = testing::internal::GetCapturedStdout();
  if (out) *out = printed;
  return code;
}

}  // namespace kivora::server::test
