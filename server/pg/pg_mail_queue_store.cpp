/*
 * Hands queued mails to senders one at a time, through a lease that runs out. Lease picks a due
 * mail and marks it as taken until a given time; the sender then calls Finish to delete it or
 * Retry to put it back for later. If neither happens, the mail becomes available again once its
 * lease has passed.
 */
#include "server/pg/pg_stores.hpp"
#include "server/pg/transaction.hpp"

namespace kivora::server::pg {
namespace {

class MailQueueStore final : public server::MailQueueStore {
 public:
  explicit MailQueueStore(Pool& pool) : pool_(pool) {}
  std::optional<QueuedMail> Lease(std::int64_t now, std::int64_t leaseUntil) override;
  void Finish(std::int64_t id) override;
  void Retry(std::int64_t id, int attempts, std::int64_t dueAt) override;
  std::int64_t Count() override;

 private:
  Pool& pool_;
};

}  // namespace


std::optional<QueuedMail> MailQueueStore::Lease(std::int64_t now, std::int64_t leaseUntil) {
  auto lease = pool_.Acquire();
  // The chosen row stays locked until the lease is written; a sender on another instance skips
  // it and takes the next due mail, so no mail is handed to two senders.
  Transaction transaction(*lease);
  // Both times must have come. A mail leased until 1060 is passed over at 1059 and can be taken
  // again at 1060. The earliest due goes first, with the id deciding ties.
  auto rows = lease->Run(
      "SELECT id, account_id, sender, recipient, subject, body, attempts, expires_at FROM mail_queue "
      "WHERE due_at <= $1 AND leased_until <= $1 ORDER BY due_at, id LIMIT 1 FOR UPDATE SKIP LOCKED",
      Params().Int(now));
  if (rows.Rows() == 0) {
    transaction.Commit();
    return std::nullopt;
  }
  QueuedMail mail;
  mail.id = rows.Int(0, 0);
  mail.accountId = rows.Int(0, 1);
  mail.message = MailMessage{rows.Text(0, 2), rows.Text(0, 3), rows.Text(0, 4), rows.Text(0, 5)};
  mail.attempts = static_cast<int>(rows.Int(0, 6));
  // The query does not filter on the expiry; it is passed on with the mail.
  mail.expiresAt = rows.Int(0, 7);
  lease->Run("UPDATE mail_queue SET leased_until = $1 WHERE id = $2", Params().Int(leaseUntil).Int(mail.id));
  transaction.Commit();
  return mail;
}

void MailQueueStore::Finish(std::int64_t id) {
  auto lease = pool_.Acquire();
  lease->Run("DELETE FROM mail_queue WHERE id = $1", Params().Int(id));
}

// Clearing leased_until ends the lease at once, so from here on `dueAt` alone decides when the
// mail can be taken. The attempt count is stored as the caller gives it; Lease does not raise it.
void MailQueueStore::Retry(std::int64_t id, int attempts, std::int64_t dueAt) {
  auto lease = pool_.Acquire();
  lease->Run("UPDATE mail_queue SET attempts = $1::int4, due_at = $2, leased_until = 0 WHERE id = $3",
             Params().Int(attempts).Int(dueAt).Int(id));
}

// Counts leased mails and those not yet due as well.
std::int64_t MailQueueStore::Count() {
  auto lease = pool_.Acquire();
  return lease->Run("SELECT COUNT(*) FROM mail_queue").Int(0, 0);
}

std::unique_ptr<server::MailQueueStore> MakeMailQueueStore(Pool& pool) { return std::make_unique<MailQueueStore>(pool); }

}  // namespace kivora::server::pg
