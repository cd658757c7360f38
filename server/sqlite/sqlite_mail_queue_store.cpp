/*
 * Holds outgoing mail until it has been sent. A sender takes one due mail with Lease, which hides
 * it from other senders until `leaseUntil`, and then calls Finish to delete it or Retry to set a
 * new due time. If it calls neither, the mail becomes available again when the lease runs out.
 */
#include "server/sqlite/sqlite_stores.hpp"

namespace kivora::server::sqlite {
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
  // The write lock is taken before the mail is chosen, so two senders never lease the same one.
  WriteTransaction transaction(*lease);
  QueuedMail mail;
  {
    // The longest due mail goes first, with the id settling ties. A mail past its expires_at is
    // still handed out, with that time in the result for the caller to judge.
    Query query(*lease,
                "SELECT id, account_id, sender, recipient, subject, body, attempts, expires_at "
                "FROM mail_queue WHERE due_at <= ? AND leased_until <= ? "
                "ORDER BY due_at, id LIMIT 1");
    query.Bind(now).Bind(now);
    if (!query.Step()) return std::nullopt;
    mail.id = query.Int(0);
    mail.accountId = query.Int(1);
    mail.message = MailMessage{query.Text(2), query.Text(3), query.Text(4), query.Text(5)};
    mail.attempts = static_cast<int>(query.Int(6));
    mail.expiresAt = query.Int(7);
  }
  Query(*lease, "UPDATE mail_queue SET leased_until = ? WHERE id = ?").Bind(leaseUntil).Bind(mail.id).Run();
  transaction.Commit();
  return mail;
}

void MailQueueStore::Finish(std::int64_t id) {
  auto lease = pool_.Acquire();
  Query(*lease, "DELETE FROM mail_queue WHERE id = ?").Bind(id).Run();
}

void MailQueueStore::Retry(std::int64_t id, int attempts, std::int64_t dueAt) {
  auto lease = pool_.Acquire();
  // `attempts` replaces the stored number, so the caller does the adding. Clearing the lease
  // leaves due_at as the only thing that holds the mail back.
  Query query(*lease, "UPDATE mail_queue SET attempts = ?, due_at = ?, leased_until = 0 WHERE id = ?");
  query.Bind(attempts).Bind(dueAt).Bind(id).Run();
}

std::int64_t MailQueueStore::Count() {
  auto lease = pool_.Acquire();
  // Includes mails that are leased or not yet due.
  Query query(*lease, "SELECT COUNT(*) FROM mail_queue");
  return query.Step() ? query.Int(0) : 0;
}

std::unique_ptr<server::MailQueueStore> MakeMailQueueStore(Pool& pool) { return std::make_unique<MailQueueStore>(pool); }

}  // namespace kivora::server::sqlite
