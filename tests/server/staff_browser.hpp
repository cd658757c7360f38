#pragma once
// A browser of the staff console as far as the server can tell: it keeps the cookies the
// console sets, reads the form token of the last page it was shown and sends it with its posts.

#include "test_server.hpp"

#include <map>
#include <optional>
#include <string>

namespace kivora::server::test {

struct UploadedFile {
  std::string field;
  std::string fileName;
  std::string content;
  std::string contentType = "application/octet-stream";
};

class StaffBrowser {
 public:
  // `fromAddress`: the loopback address it connects from; empty: the system's choice.
  explicit StaffBrowser(int port, const std::string& fromAddress = "");

  Reply Get(const std::string& path, const httplib::Headers& headers = {});
  // A URL-encoded post carrying the form token of the last page (unless `fields` names one).
  Reply Post(const std::string& path, Fields fields, const httplib::Headers& headers = {});
  // The same as multipart/form-data, with files.
  Reply Upload(const std::string& path, Fields fields, const std::vector<UploadedFile>& files);
  // Fetches the sign-in page and signs in; true on the redirect to the console.
  bool SignIn(const std::string& email, const std::string& password);

  const std::string& FormToken() const { return formToken_; }
  // false: posts carry no form token of their own (only one `fields` names).
  void SendFormToken(bool send) { sendToken_ = send; }
  std::optional<std::string> Cookie(const std::string& name) const;
  void SetCookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
  void ForgetCookies() { cookies_.clear(); }
  // The Set-Cookie header of the last reply that had one, as sent.
  const std::string& LastSetCookie() const { return lastSetCookie_; }

 private:
  Reply Take(const httplib::Result& result);
  httplib::Headers WithCookies(httplib::Headers headers) const;
  Fields WithToken(Fields fields) const;

  httplib::Client client_;
  std::map<std::string, std::string> cookies_;
  std::string formToken_;
  std::string lastSetCookie_;
  bool sendToken_ = true;
};

// A staff account with its password set, made as the set-up page makes one.
void AddStaffMember(Storage& storage, const std::string& email, StaffRole role, const std::string& password);
// The set-up link in the newest mail to `email` in an outbox folder; empty when none came.
std::string SetUpLinkIn(const std::filesystem::path& outbox, const std::string& email);

}  // namespace kivora::server::test
