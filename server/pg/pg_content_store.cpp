/*
 * Stores messages with their pictures, a month's pharmacy list and text pages in PostgreSQL. Each
 * method borrows a connection from the shared pool, runs its SQL with bound parameters and turns
 * the rows into plain values. Changes that take several statements run in a Transaction, which
 * keeps them only if Commit is reached; an early return drops them. A message row holds the name
 * of its picture, and the picture's bytes lie in the pictures table under that name, so both are
 * written or deleted in the same transaction.
 */
#include "server/pg/pg_stores.hpp"
#include "server/pg/transaction.hpp"

namespace kivora::server::pg {
namespace {

class ContentStore final : public server::ContentStore {
 public:
  explicit ContentStore(Pool& pool) : pool_(pool) {}
  Message AddMessage(const std::string& language, const std::string& title, const std::string& text,
                     const Picture& picture) override;
  bool UpdateMessage(std::int64_t id, const std::string& title, const std::string& text,
                     const Picture* picture) override;
  bool RemoveMessage(std::int64_t id) override;
  std::vector<Message> ListMessages(const std::string& language) override;
  std::optional<Message> FindMessage(std::int64_t id) override;
  void SetPharmacies(int year, int month, const std::vector<Pharmacy>& pharmacies) override;
  std::vector<Pharmacy> ListPharmacies(int year, int month) override;
  void SetText(TextPage page, const std::string& language, const std::string& text) override;
  std::optional<std::string> GetText(TextPage page, const std::string& language) override;

 private:
  // Held by reference, so the pool must outlive the store.
  Pool& pool_;
};

}  // namespace

namespace {

// Reads columns by position: id, language, title, picture, body. Each SELECT passed in here must
// list them in that order, which is also the field order of Message.
std::vector<Message> ReadMessages(const Result& rows) {
  std::vector<Message> messages;
  messages.reserve(static_cast<std::size_t>(rows.Rows()));
  for (int row = 0; row < rows.Rows(); ++row) {
    messages.push_back(Message{rows.Int(row, 0), rows.Text(row, 1), rows.Text(row, 2), rows.Text(row, 3),
                               rows.Text(row, 4)});
  }
  return messages;
}

}  // namespace

Message ContentStore::AddMessage(const std::string& language, const std::string& title, const std::string& text,
                                 const Picture& picture) {
  // Declared before the transaction, so it is destroyed after it: the transaction has ended by the
  // time the connection's lease is given up.
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // The picture is named after the message's id, which the insert hands out.
  auto added = lease->Run(
      "INSERT INTO messages (language, title, body, picture) VALUES ($1, $2, $3, '') RETURNING id",
      Params().Text(language).Text(title).Text(text));
  Message message{added.Int(0, 0), language, title, "", text};
  // Id 42 gives "message-42". UpdateMessage and RemoveMessage read the name back from the row
  // instead of building it again, so rows keep working with whatever name they hold.
  message.pictureName = "message-" + std::to_string(message.id);
  lease->Run("UPDATE messages SET picture = $1 WHERE id = $2", Params().Text(message.pictureName).Int(message.id));
  PutPicture(*lease, PictureFolder::Messages, message.pictureName, picture);
  transaction.Commit();
  return message;
}

// A null `picture` leaves the stored one as it is. A new one is written under the name the message
// already has, so it replaces the old bytes and the row's picture column need not change.
bool ContentStore::UpdateMessage(std::int64_t id, const std::string& title, const std::string& text,
                                 const Picture* picture) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // RETURNING does two jobs: no row means there is no such message, and a row brings the picture's
  // name without a second query.
  auto updated = lease->Run("UPDATE messages SET title = $1, body = $2 WHERE id = $3 RETURNING picture",
                            Params().Text(title).Text(text).Int(id));
  if (updated.Rows() == 0) return false;
  if (picture) PutPicture(*lease, PictureFolder::Messages, updated.Text(0, 0), *picture);
  transaction.Commit();
  return true;
}

bool ContentStore::RemoveMessage(std::int64_t id) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // The picture's name has to come out of the DELETE itself, as the row that held it is gone
  // afterwards.
  auto removed = lease->Run("DELETE FROM messages WHERE id = $1 RETURNING picture", Params().Int(id));
  if (removed.Rows() == 0) return false;
  lease->Run("DELETE FROM pictures WHERE folder = $1 AND name = $2",
             Params().Text(FolderKey(PictureFolder::Messages)).Text(removed.Text(0, 0)));
  transaction.Commit();
  return true;
}

// An empty language lists the messages of every language. Either way the highest id comes first.
std::vector<Message> ContentStore::ListMessages(const std::string& language) {
  auto lease = pool_.Acquire();
  if (language.empty()) {
    return ReadMessages(lease->Run("SELECT id, language, title, picture, body FROM messages ORDER BY id DESC"));
  }
  return ReadMessages(lease->Run(
      "SELECT id, language, title, picture, body FROM messages WHERE language = $1 ORDER BY id DESC",
      Params().Text(language)));
}

std::optional<Message> ContentStore::FindMessage(std::int64_t id) {
  auto lease = pool_.Acquire();
  auto messages =
      ReadMessages(lease->Run("SELECT id, language, title, picture, body FROM messages WHERE id = $1", Params().Int(id)));
  if (messages.empty()) return std::nullopt;
  return messages.front();
}

// Replaces the whole list of the month; an empty vector just clears it. Readers see the old list
// until the commit, not a half-written one.
void ContentStore::SetPharmacies(int year, int month, const std::vector<Pharmacy>& pharmacies) {
  auto lease = pool_.Acquire();
  Transaction transaction(*lease);
  // The old rows go first because the new list may be shorter: putting three entries over five
  // would otherwise leave positions 3 and 4 behind.
  lease->Run("DELETE FROM pharmacies WHERE year = $1::int4 AND month = $2::int4", Params().Int(year).Int(month));
  for (std::size_t i = 0; i < pharmacies.size(); ++i) {
    Params params;
    // Parameters are bound in the order they are added: year, month and position are $1 to $3, and
    // the fields follow as $4 to $7. The loop must therefore add exactly four fields. The
    // position, counted from 0, keeps the caller's order for ListPharmacies.
    params.Int(year).Int(month).Int(static_cast<std::int64_t>(i));
    for (const auto& field : pharmacies[i].fields) params.Text(field);
    lease->Run(
        "INSERT INTO pharmacies (year, month, position, field0, field1, field2, field3) "
        "VALUES ($1::int4, $2::int4, $3::int4, $4, $5, $6, $7)",
        params);
  }
  transaction.Commit();
}

std::vector<Pharmacy> ContentStore::ListPharmacies(int year, int month) {
  auto lease = pool_.Acquire();
  auto rows = lease->Run(
      "SELECT field0, field1, field2, field3 FROM pharmacies WHERE year = $1::int4 AND month = $2::int4 "
      "ORDER BY position",
      Params().Int(year).Int(month));
  std::vector<Pharmacy> pharmacies;
  for (int row = 0; row < rows.Rows(); ++row) {
    pharmacies.push_back(Pharmacy{{rows.Text(row, 0), rows.Text(row, 1), rows.Text(row, 2), rows.Text(row, 3)}});
  }
  return pharmacies;
}

void ContentStore::SetText(TextPage page, const std::string& language, const std::string& text) {
  auto lease = pool_.Acquire();
  // One statement both creates and replaces, so no transaction is needed. ON CONFLICT relies on a
  // unique constraint over page and language.
  lease->Run(
      "INSERT INTO texts (page, language, body) VALUES ($1, $2, $3) "
      "ON CONFLICT (page, language) DO UPDATE SET body = excluded.body",
      Params().Text(PageKey(page)).Text(language).Text(text));
}

std::optional<std::string> ContentStore::GetText(TextPage page, const std::string& language) {
  auto lease = pool_.Acquire();
  auto rows = lease->Run("SELECT body FROM texts WHERE page = $1 AND language = $2",
                         Params().Text(PageKey(page)).Text(language));
  // No row means the page was not set in this language; there is no fallback to another one here.
  if (rows.Rows() == 0) return std::nullopt;
  return rows.Text(0, 0);
}

std::unique_ptr<server::ContentStore> MakeContentStore(Pool& pool) { return std::make_unique<ContentStore>(pool); }

}  // namespace kivora::server::pg
