#pragma once
// A device that signed in at kivora-server earlier, for the tests that start the app already
// signed in: the sign-in a patient makes (SendCode, the code from the server's outbox, CheckCode)
// through the platform's HTTP client, and the session it got kept in the device's data folder
// where the app keeps it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "platform/curl_http.hpp"
#include "platform/debug_log.hpp"
#include "platform/session.hpp"
#include "wire/session.hpp"

namespace kivora::support {

inline std::size_t MailCount(const std::filesystem::path& outbox) {
  std::error_code ec;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(outbox, ec)) {
    count += entry.path().extension() == ".eml" ? 1 : 0;
  }
  return count;
}

// The code in the newest mail of a kivora-server outbox; empty when none holds one.
inline std::string NewestMailedCode(const std::filesystem::path& outbox) {
  std::filesystem::path newest;
  std::filesystem::file_time_type newestTime{};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(outbox, ec)) {
    if (entry.path().extension() != ".eml") continue;
    if (newest.empty() || entry.last_write_time() > newestTime) {
      newest = entry.path();
      newestTime = entry.last_write_time();
    }
  }
  std::ifstream file(newest);
  std::string mail((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::smatch found;
  return std::regex_search(mail, found, std::regex(R"(is:\s+([0-9]{6}))")) ? found[1].str() : std::string();
}

// Waits (up to 10 s) until the outbox holds more than `before` mails, then reads the newest code.
inline std::string NextMailedCode(const std::filesystem::path& outbox, std::size_t before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (MailCount(outbox) <= before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return NewestMailedCode(outbox);
}

// Signs `email` in at `backend` (ending with "/") and keeps the session in `dataDir`; true when
// the server said "Correct!" and handed a session out.
inline bool SignInDevice(const std::string& backend, const std::string& email,
                         const std::filesystem::path& outbox, const std::filesystem::path& dataDir) {
  platform::CurlHttp http;
  auto post = [&](const std::string& path, const platform::FormFields& fields) {
    platform::Request request = http.PostForm(backend + path, fields);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!request.IsDone() && std::chrono::steady_clock::now() < deadline) {
      http.Wait(10);
      http.Poll();
    }
    return request;
  };
  const std::size_t before = MailCount(outbox);
  if (post("backend/SendCode.php?", {{"Email", email}, {"Code", "000000"}}).Text() != "Email sent")
    return false;
  const std::string code = NextMailedCode(outbox, before);
  platform::Request checked = post("backend/CheckCode.php?", {{"Code", code}, {"Email", email}});
  const std::string token = checked.Header(wire::kSessionHeader);
  if (checked.Text() != "Correct!" || token.empty()) return false;
  platform::DebugLog log;
  platform::Session(dataDir / platform::kSessionFileName, backend, log).Keep(token);
  return true;
}

}  // namespace kivora::support
