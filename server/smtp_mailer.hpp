#pragma once

#include "server/mailer.hpp"

namespace kivora::server {

// Hands each mail to an SMTP relay through libcurl (smtp:// or smtps://; credentials, when the
// relay needs them, go in the URL's user part).
class SmtpMailer final : public Mailer {
public:
  explicit SmtpMailer(std::string url);
  std::string Send(const MailMessage& message) override;

private:
  std::string url_;
};

}  // namespace kivora::server
