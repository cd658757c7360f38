#pragma once

#include "server/mailer.hpp"

#include <cstdint>
#include <optional>

namespace kivora::server {

// A mail waiting in the queue, as the sender leased it.
struct QueuedMail {
  std::int64_t id = 0;
  std::int64_t accountId = 0;  // for the operator's log line
  MailMessage message;
  int attempts = 0;            // failed sends so far
  std::int64_t expiresAt = 0;  // Unix seconds; the code in it is useless afterwards
};

// The durable queue of outgoing mail. Mails are queued by the login code store, in the
// transaction that stores their code. Several senders (one per server instance) may drain it
// at once: a lease hands each mail to one of them.
class MailQueueStore {
 public:
  virtual ~MailQueueStore() = default;
  // The queued mail due first whose lease has run out, leased to the caller until
  // `leaseUntil`; nothing when none is due. Mails past their expiry are handed out too, so
  // that the one who drops them can say so.
  virtual std::optional<QueuedMail> Lease(std::int64_t now, std::int64_t leaseUntil) = 0;
  // Removes a mail that was sent or dropped.
  virtual void Finish(std::int64_t id) = 0;
  // Gives a leased mail back, due again at `dueAt`, with its count of failed sends.
  virtual void Retry(std::int64_t id, int attempts, std::int64_t dueAt) = 0;
  // Mails in the queue, leased or not.
  virtual std::int64_t Count() = 0;
};

}  // namespace kivora::server
