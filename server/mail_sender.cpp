#include "server/mail_sender.hpp"

#include <algorithm>
#include <exception>
#include <optional>

namespace kivora::server {

MailSender::MailSender(Storage& storage, Mailer& mailer, std::function<void(const std::string&)> notice,
                       UnixClock now, MailSenderSettings settings)
    : storage_(storage),
      mailer_(mailer),
      notice_(std::move(notice)),
      now_(std::move(now)),
      settings_(settings) {}

MailSender::~MailSender() { Stop(); }

void MailSender::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void MailSender::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void MailSender::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_one();
  mailer_.Abort();
  if (thread_.joinable()) thread_.join();
}

void MailSender::Notice(const std::string& text) {
  if (notice_) notice_(text);
}

void MailSender::Run() {
  while (true) {
    bool handled = false;
    try {
      handled = HandleOne();
    } catch (const std::exception& error) {
      // A busy or failing database: try again at the next poll.
      Notice(std::string("mail: queue: ") + error.what());
    }
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    // After a mail was dealt with, the next one may be due already.
    if (handled) continue;
    wake_.wait_for(lock, settings_.pollInterval, [this] { return woken_ || stopping_; });
    woken_ = false;
    if (stopping_) return;
  }
}

bool MailSender::HandleOne() {
  const std::int64_t now = now_();
  auto mail = storage_.MailQueue().Lease(now, now + settings_.leaseSeconds);
  if (!mail) return false;
  const std::string account = "account " + std::to_string(mail->accountId);
  if (mail->expiresAt <= now) {
    storage_.MailQueue().Finish(mail->id);
    Notice("mail: sign-in code for " + account + " dropped: its code expired before it was sent");
    return true;
  }

  std::optional<std::string> where;
  std::int64_t failedAt = 0;
  try {
    where = mailer_.Send(mail->message);
  } catch (const std::exception& error) {
    // Read at the failure, before its line is written: the next try is timed from the failure,
    // so a clock moved by whoever reads the line (a test) cannot shift it.
    failedAt = now_();
    Notice(std::string("mail: sending failed: ") + error.what());
  }
  if (where) {
    // Outside the try: a database error here must not count as a failed send and send again.
    storage_.MailQueue().Finish(mail->id);
    Notice("mail: sign-in code for " + account + " sent to " + *where);
    return true;
  }

  bool stopping;
  {
    std::lock_guard lock(mutex_);
    stopping = stopping_;
  }
  if (stopping) {
    // Aborted by the shutdown, not refused by the relay: give the mail back as it was, so the
    // next sender takes it at once instead of after the lease.
    storage_.MailQueue().Retry(mail->id, mail->attempts, failedAt);
    return true;
  }
  const int shift = std::min(mail->attempts, 16);
  const std::int64_t wait = std::min(settings_.firstRetrySeconds << shift, settings_.longestRetrySeconds);
  const std::int64_t next = failedAt + wait;
  if (next >= mail->expiresAt) {
    storage_.MailQueue().Finish(mail->id);
    Notice("mail: sign-in code for " + account + " dropped: its code expires before the next try");
  } else {
    storage_.MailQueue().Retry(mail->id, mail->attempts + 1, next);
  }
  return true;
}

}  // namespace kivora::server
