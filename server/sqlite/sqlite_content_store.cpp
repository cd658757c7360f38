/*
 * Keeps messages, monthly pharmacy lists and page texts in SQLite. Each method borrows a
 * connection from the shared pool for its own duration and the store holds no other state, so
 * callers meet only through the database. Changes that span several statements run in a
 * WriteTransaction and end with Commit, while reads and the one-statement upsert of a text go
 * without one. A message's picture lives in the pictures table under a name kept in the message
 * row, so adding or removing a message touches both tables in the same transaction.
 */
#include "server/sqlite/sqlite_stores.hpp"

namespace kivora::server::sqlite {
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

// Reads by column position: a SELECT handed to this must list id, language, title, picture, body
// in that order. The picture name comes before the body.
Message ReadMessage(Query& query) {
  Message message;
  message.id = query.Int(0);
  message.language = query.Text(1);
  message.title = query.Text(2);
  message.pictureName = query.Text(3);
  message.text = query.Text(4);
  return message;
}

}  // namespace

// The picture name is built from the row id, which exists only after the insert. The row therefore
// goes in with an empty picture and is completed by an update in the same transaction: id 12 gets
// "message-12".
Message ContentStore::AddMessage(const std::string& language, const std::string& title,
                                  const std::string& text, const Picture& picture) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  Message message{0, language, title, "", text};
  {
    Query query(*lease, "INSERT INTO messages (language, title, body, picture) VALUES (?, ?, ?, '')");
    query.Bind(language).Bind(title).Bind(text).Run();
  }
  // Taken right after the insert and on the same connection, because SQLite keeps the last row id
  // per connection and the picture insert below could replace it.
  message.id = (*lease).LastInsertId();
  message.pictureName = "message-" + std::to_string(message.id);
  {
    Query query(*lease, "UPDATE messages SET picture = ? WHERE id = ?");
    query.Bind(message.pictureName).Bind(message.id).Run();
  }
  PutPicture(*lease, PictureFolder::Messages, message.pictureName, picture);
  transaction.Commit();
  return message;
}

// A null `picture` keeps the stored one; otherwise the new bytes go in under the name the message
// already has. The language of a message stays as it was when added.
bool ContentStore::UpdateMessage(std::int64_t id, const std::string& title, const std::string& text,
                                 const Picture* picture) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  std::string pictureName;
  {
    Query query(*lease, "SELECT picture FROM messages WHERE id = ?");
    query.Bind(id);
    // The lookup doubles as the existence check, so an unknown id returns before anything has been
    // written.
    if (!query.Step()) return false;
    pictureName = query.Text(0);
  }
  Query(*lease, "UPDATE messages SET title = ?, body = ? WHERE id = ?").Bind(title).Bind(text).Bind(id).Run();
  if (picture) PutPicture(*lease, PictureFolder::Messages, pictureName, *picture);
  transaction.Commit();
  return true;
}

bool ContentStore::RemoveMessage(std::int64_t id) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  std::string pictureName;
  {
    // The name has to be read before the message row goes, since the picture is deleted by that
    // name.
    Query query(*lease, "SELECT picture FROM messages WHERE id = ?");
    query.Bind(id);
    if (!query.Step()) return false;
    pictureName = query.Text(0);
  }
  {
    Query query(*lease, "DELETE FROM messages WHERE id = ?");
    query.Bind(id).Run();
  }
  {
    Query query(*lease, "DELETE FROM pictures WHERE folder = ? AND name = ?");
    query.Bind(FolderKey(PictureFolder::Messages)).Bind(pictureName).Run();
  }
  transaction.Commit();
  return true;
}

std::vector<Message> ContentStore::ListMessages(const std::string& language) {
  auto lease = pool_.Acquire();
  std::vector<Message> messages;
  // An empty language means no filter and lists the messages of every language. Both branches sort
  // by descending id, which puts the latest added first.
  if (language.empty()) {
    Query query(*lease, "SELECT id, language, title, picture, body FROM messages ORDER BY id DESC");
    while (query.Step()) messages.push_back(ReadMessage(query));
  } else {
    Query query(*lease,
                "SELECT id, language, title, picture, body FROM messages WHERE language = ? "
                "ORDER BY id DESC");
    query.Bind(language);
    while (query.Step()) messages.push_back(ReadMessage(query));
  }
  return messages;
}

std::optional<Message> ContentStore::FindMessage(std::int64_t id) {
  auto lease = pool_.Acquire();
  Query query(*lease, "SELECT id, language, title, picture, body FROM messages WHERE id = ?");
  query.Bind(id);
  if (!query.Step()) return std::nullopt;
  return ReadMessage(query);
}

// Replaces the whole month: the old rows go first, then the new list is inserted. An empty list
// leaves the month empty.
void ContentStore::SetPharmacies(int year, int month, const std::vector<Pharmacy>& pharmacies) {
  auto lease = pool_.Acquire();
  WriteTransaction transaction(*lease);
  {
    Query query(*lease, "DELETE FROM pharmacies WHERE year = ? AND month = ?");
    query.Bind(year).Bind(month).Run();
  }
  for (std::size_t i = 0; i < pharmacies.size(); ++i) {
    Query query(*lease,
                "INSERT INTO pharmacies (year, month, position, field0, field1, field2, field3) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
    // The index is stored as position because ListPharmacies sorts by it; that is how the caller's
    // order survives.
    query.Bind(year).Bind(month).Bind(static_cast<std::int64_t>(i));
    // Fills the last four placeholders in order, so `fields` must hold exactly four entries,
    // matching field0 to field3.
    for (const auto& field : pharmacies[i].fields) query.Bind(field);
    query.Run();
  }
  transaction.Commit();
}

std::vector<Pharmacy> ContentStore::ListPharmacies(int year, int month) {
  auto lease = pool_.Acquire();
  Query query(*lease,
              "SELECT field0, field1, field2, field3 FROM pharmacies WHERE year = ? AND month = ? "
              "ORDER BY position");
  query.Bind(year).Bind(month);
  std::vector<Pharmacy> pharmacies;
  while (query.Step()) {
    pharmacies.push_back(Pharmacy{{query.Text(0), query.Text(1), query.Text(2), query.Text(3)}});
  }
  return pharmacies;
}

void ContentStore::SetText(TextPage page, const std::string& language, const std::string& text) {
  auto lease = pool_.Acquire();
  // The conflict clause relies on a unique key over page and language. A second text for the same
  // pair overwrites the body and adds no row.
  Query query(*lease,
              "INSERT INTO texts (page, language, body) VALUES (?, ?, ?) "
              "ON CONFLICT(page, language) DO UPDATE SET body = excluded.body");
  query.Bind(PageKey(page)).Bind(language).Bind(text).Run();
}

// No value means no text was stored for the pair; a text stored as an empty string comes back as
// an empty string.
std::optional<std::string> ContentStore::GetText(TextPage page, const std::string& language) {
  auto lease = pool_.Acquire();
  Query query(*lease, "SELECT body FROM texts WHERE page = ? AND language = ?");
  query.Bind(PageKey(page)).Bind(language);
  if (!query.Step()) return std::nullopt;
  return query.Text(0);
}

std::unique_ptr<server::ContentStore> MakeContentStore(Pool& pool) { return std::make_unique<ContentStore>(pool); }

}  // namespace kivora::server::sqlite
