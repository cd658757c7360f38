/*
 * Drives the staff console over HTTP the way a browser would, and sets up staff accounts for
 * tests. Each request goes out with the stored cookies, and posts also get the current form token;
 * each reply then passes through one place that updates both, so the order of requests matters.
 * The free functions work beside the browser: one creates an account directly in storage, the
 * other digs a set-up link out of mails written to a folder.
 */
#include "staff_browser.hpp"

#include "server/console/staff_accounts.hpp"
#include "server/console/staff_passwords.hpp"

#include <fstream>
#include <regex>
#include <sstream>

namespace kivora::server::test {

StaffBrowser::StaffBrowser(int port, const std::string& fromAddress) : client_("127.0.0.1", port) {
  // Binds the outgoing connections to this address, so the server sees the client come from there.
  if (!fromAddress.empty()) client_.set_interface(fromAddress);
  client_.set_connection_timeout(5);
  client_.set_read_timeout(30);
  client_.set_write_timeout(30);
}

Reply StaffBrowser::Take(const httplib::Result& result) {
  // A request that got no response gives a default Reply and leaves the cookies and the form token
  // as they were.
  if (!result) return {};
  for (const auto& [name, value] : result->headers) {
    if (name != "Set-Cookie") continue;
    lastSetCookie_ = value;
    // Attributes after the first semicolon are dropped: "a=b; Path=/" is stored as a → b.
    const std::string pair = value.substr(0, value.find(';'));
    const auto equals = pair.find('=');
    const std::string cookie = pair.substr(0, equals), content = pair.substr(equals + 1);
    // An empty value is how a cookie is deleted here; expiry attributes are not looked at.
    if (content.empty())
      cookies_.erase(cookie);
    else
      cookies_[cookie] = content;
  }
  static const std::regex token("name=\"form_token\" value=\"([0-9a-f]{64})\"");
  std::smatch match;
  // A page without a token keeps the earlier one, so posts after it still carry the last token
  // seen.
  if (std::regex_search(result->body, match, token)) formToken_ = match[1];
  return {result->status, result->body, result->headers};
}

httplib::Headers StaffBrowser::WithCookies(httplib::Headers headers) const {
  std::string cookie;
  // Joins as "a=1; b=2", in name order because the map is sorted.
  for (const auto& [name, value] : cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  return headers;
}

Fields StaffBrowser::WithToken(Fields fields) const {
  if (!sendToken_) return fields;
  for (const auto& [name, value] : fields) {
    // A token the caller names wins, even a wrong or empty one, which lets a test post a bad
    // token.
    if (name == "form_token") return fields;
  }
  fields.emplace_back("form_token", formToken_);
  return fields;
}

Reply StaffBrowser::Get(const std::string& path, const httplib::Headers& headers) {
  return Take(client_.Get(path, WithCookies(headers)));
}

Reply StaffBrowser::Post(const std::string& path, Fields fields, const httplib::Headers& headers) {
  httplib::Params params;
  for (const auto& [name, value] : WithToken(std::move(fields))) params.emplace(name, value);
  return Take(client_.Post(path, WithCookies(headers), params));
}

Reply StaffBrowser::Upload(const std::string& path, Fields fields, const std::vector<UploadedFile>& files) {
  httplib::MultipartFormDataItems items;
  // The empty file name and content type make the part a plain field rather than a file.
  for (const auto& [name, value] : WithToken(std::move(fields))) items.push_back({name, value, "", ""});
  for (const auto& file : files) items.push_back({file.field, file.content, file.fileName, file.contentType});
  return Take(client_.Post(path, WithCookies({}), items));
}

bool StaffBrowser::SignIn(const std::string& email, const std::string& password) {
  // Comes first because the post needs the form token, and any cookies, that this page hands out.
  Get("/console/sign-in");
  Reply reply = Post("/console/sign-in", {{"email", email}, {"password", password}});
  return reply.status == 303 && reply.headers.find("Location")->second == "/console/";
}

std::optional<std::string> StaffBrowser::Cookie(const std::string& name) const {
  auto found = cookies_.find(name);
  if (found == cookies_.end()) return std::nullopt;
  return found->second;
}

void AddStaffMember(Storage& storage, const std::string& email, StaffRole role, const std::string& password) {
  auto invitation = console::InviteStaff(storage, email, role, "http://127.0.0.1", "lab@orvanta.example",
                                         WallClockSeconds(), 3600);
  // The 6 is the length of "token="; all that follows is taken, so the token must end the link.
  const std::string token = invitation.link.substr(invitation.link.find("token=") + 6);
  storage.Staff().CompleteSetUp(*console::SetUpLinkHash(token), console::HashStaffPassword(password),
                                WallClockSeconds());
}

std::string SetUpLinkIn(const std::filesystem::path& outbox, const std::string& email) {
  std::string link;
  // The lowest possible time, so the first mail with a link is accepted whatever its age.
  auto newest = std::filesystem::file_time_type::min();
  if (!std::filesystem::exists(outbox)) return link;
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    if (entry.path().extension() != ".eml") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    const std::string mail = text.str();
    if (mail.find("To: " + email + "\r\n") == std::string::npos) continue;
    static const std::regex pattern("https?://[^\\s]*/console/set-up\\?token=[0-9a-f]{64}");
    std::smatch match;
    // A mail without a link never advances `newest`, so it can't hide an older one that has a
    // link. On equal times the file visited later wins.
    if (std::regex_search(mail, match, pattern) && entry.last_write_time() >= newest) {
      newest = entry.last_write_time();
      link = match[0];
    }
  }
  return link;
}

}  // namespace kivora::server::test
