#pragma once

#include <string>

namespace kivora::server {

struct MailMessage {
  std::string from;
  std::string to;
  std::string subject;
  std::string body;
};

// Delivers one mail; throws on failure. Returns where the mail went, for the operator's log.
class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual std::string Send(const MailMessage& message) = 0;
  // Called from another thread at shutdown: a Send in flight ends as soon as it can, by
  // throwing, and every later one throws at once. Mailers that never wait on the network have
  // nothing to end.
  virtual void Abort() {}
};

// The message as RFC 5322 text with CRLF line ends. Header values are the server's own or a
// registered address, which never holds a line break.
std::string RenderMail(const MailMessage& message);

}  // namespace kivora::server
