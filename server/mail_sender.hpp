#pragma once

#include "server/mailer.hpp"
#include "server/storage.hpp"
#include "server/unix_clock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kivora::server {

struct MailSenderSettings {
  // How often the queue is looked at without a wake-up: other instances on the same database
  // queue mails this sender is not told about, and retries come due.
  std::chrono::milliseconds pollInterval{2000};
  // A leased mail is this sender's until then; longer than the slowest send (the SMTP
  // transaction is bounded at 30 s), so a mail is never sent twice at once, and short enough
  // that the mail of a crashed sender goes out well within its code's life.
  std::int64_t leaseSeconds = 60;
  // The wait after the first failed send, doubled after each further one up to the longest.
  std::int64_t firstRetrySeconds = 5;
  std::int64_t longestRetrySeconds = 60;
};

// Sends the queued mails on one thread of its own, so that no request ever waits on the mail
// relay. Whatever the database holds is sent, whoever queued it; a mail leaves the queue once
// it is sent or its code has expired.
class MailSender {
 public:
  // `now` is the clock of the routes that queue the mails: leases, retries and a code's
  // expiry are all measured on it.
  MailSender(Storage& storage, Mailer& mailer, std::function<void(const std::string&)> notice, UnixClock now,
             MailSenderSettings settings = {});
  ~MailSender();
  MailSender(const MailSender&) = delete;
  MailSender& operator=(const MailSender&) = delete;

  void Start();
  // A mail was queued: look now rather than at the next poll.
  void Wake();
  // Ends the thread promptly; a send in flight is aborted and its mail stays queued.
  void Stop();

 private:
  void Run();
  // Leases one due mail and deals with it; false when none was due.
  bool HandleOne();
  void Notice(const std::string& text);

  Storage& storage_;
  Mailer& mailer_;
  std::function<void(const std::string&)> notice_;
  UnixClock now_;
  MailSenderSettings settings_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kivora::server
