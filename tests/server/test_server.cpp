#include "test_server.hpp"

#include "server/demo_pictures.hpp"

#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <optional>

namespace kivora::server::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivora-server-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TestClient::TestClient(int port) : client_("127.0.0.1", port) {
  client_.set_connection_timeout(5);
  client_.set_read_timeout(20);
  client_.set_write_timeout(20);
}

Reply TestClient::From(const httplib::Result& result) {
  if (!result) return {};
  return {result->status, result->body, result->headers};
}

Reply TestClient::PostForm(const std::string& path, const Fields& fields) {
  httplib::Params params(fields.begin(), fields.end());
  return From(client_.Post(path, params));
}

Reply TestClient::PostRaw(const std::string& path, const std::string& body,
                          const std::string& contentType) {
  return From(client_.Post(path, body, contentType));
}

Reply TestClient::UploadPhoto(const std::string& fileName, const std::string& bytes) {
  httplib::MultipartFormDataItems items = {{"frameCount", "1234", "", ""},
                                           {"file", bytes, fileName, "image/jpg"}};
  return From(client_.Post("/backend/UploadImageProfile.php", items));
}

Reply TestClient::Get(const std::string& path, const httplib::Headers& headers) {
  return From(client_.Get(path, headers));
}

TestServer::TestServer() : TestServer(std::filesystem::path(), ServerSettings{}) {}

TestServer::TestServer(const std::filesystem::path& dataFolder)
    : TestServer(dataFolder, ServerSettings{}) {}

TestServer::TestServer(ServerSettings settings) : TestServer(std::filesystem::path(), std::move(settings)) {}

TestServer::TestServer(const std::filesystem::path& dataFolder, ServerSettings settings)
    : data_(dataFolder.empty() ? folder_.Path() : dataFolder) {
  storage_ = std::make_unique<SqliteStorage>(data_ / "kivora.sqlite3");
  mailer_ = std::make_unique<OutboxMailer>(data_ / "outbox");
  pictures_ = std::make_unique<PictureCache>(*storage_);
  context_ = std::make_unique<ServerContext>(
      ServerContext{*storage_, *mailer_, *pictures_, std::move(settings), [](const std::string&) {}});
  accessLog_ = std::make_unique<AccessLog>(logStream_);
  http_ = std::make_unique<HttpServer>(*context_, accessLog_.get());
  port_ = http_->Bind("127.0.0.1", 0);
  thread_ = std::thread([this] { http_->Run(); });
}

TestServer::~TestServer() { Stop(); }

void TestServer::Stop() {
  if (!thread_.joinable()) return;
  http_->Stop();
  thread_.join();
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
  std::string code = mail.substr(at + lead.size(), 6);
  bool digits = code.size() == 6 && code.find_first_not_of("0123456789") == std::string::npos;
  return digits ? code : "";
}

}  // namespace

std::string TestServer::MailText(const std::string& email) const {
  // The largest (millis, sequence) is the newest mail.
  std::pair<long long, long long> newest{-1, -1};
  std::string newestText;
  for (const auto& entry : std::filesystem::directory_iterator(data_ / "outbox")) {
    auto order = OutboxOrder(entry.path().filename().string());
    if (!order) continue;
    std::ifstream file(entry.path());
    std::string text((std::istreambuf_iterator<char>(file)), {});
    if (text.find("To: " + email + "\r\n") == std::string::npos) continue;
    if (*order > newest) {
      newest = *order;
      newestText = text;
    }
  }
  return newestText;
}

std::string TestServer::MailedCode(const std::string& email) const { return CodeIn(MailText(email)); }

std::size_t TestServer::MailCount() const {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data_ / "outbox")) {
    count += entry.path().extension() == ".eml";
  }
  return count;
}

Fields Registration(const std::string& email, const std::string& language,
                    const std::string& firstName, const std::string& lastName) {
  return {{"LanguageField", language}, {"FirsNameField", firstName}, {"LastNameField", lastName},
          {"PhoneField", "+599 9 555 0123"}, {"EmailField", email}, {"AgreeField", "Yes"},
          {"CreationDate", "2026-12-22"}};
}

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

}  // namespace kivora::server::test
