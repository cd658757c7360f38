#pragma once

#include "server/mailer.hpp"

#include <chrono>
#include <mutex>
#include <vector>

namespace kivora::server {

struct SmtpTimeouts {
  std::chrono::milliseconds connect{10'000};
  // The whole transaction: connection, greeting, envelope, data and the relay's last answer.
  // A relay that accepts and then says nothing is given up on after this.
  std::chrono::milliseconds total{30'000};
};

// Hands each mail to an SMTP relay through libcurl (smtp:// or smtps://; credentials, when the
// relay needs them, go in the URL's user part). Each send runs on a multi handle of its own so
// that Abort() can wake it from another thread.
class SmtpMailer final : public Mailer {
 public:
  explicit SmtpMailer(std::string url, SmtpTimeouts timeouts = {});
  std::string Send(const MailMessage& message) override;
  void Abort() override;

 private:
  std::string url_;
  SmtpTimeouts timeouts_;
  std::mutex mutex_;
  bool aborted_ = false;
  // The CURLM handles of the sends in progress, so that Abort() can wake their polls, and
  // their open sockets, which Abort() shuts down: libcurl would otherwise say QUIT to a silent
  // relay and wait for its answer while the handle is taken apart.
  std::vector<void*> inFlight_;
  std::vector<int> sockets_;

  friend struct SmtpSockets;
};

}  // namespace kivora::server
