/*
 * Stores picture bytes and their etag under a folder and a name. PutPicture writes on a connection
 * the caller already holds, which lets a message and its picture share one transaction, while Put
 * wraps it with a connection of its own and Get reads the pair back.
 */
#include "server/sqlite/sqlite_stores.hpp"

#include <ctime>

namespace kivora::server::sqlite {
namespace {

class PictureStore final : public server::PictureStore {
 public:
  explicit PictureStore(Pool& pool) : pool_(pool) {}
  void Put(PictureFolder folder, const std::string& name, const Picture& picture) override;
  std::optional<Picture> Get(PictureFolder folder, const std::string& name) override;

 private:
  Pool& pool_;
};

}  // namespace


// Replacing relies on a unique key over folder and name. SQLite deletes the old row and inserts a
// new one, so a column added to the table must be listed here or it falls back to its default. The
// etag is stored as given, not worked out from the bytes.
void PutPicture(Connection& connection, PictureFolder folder, const std::string& name, const Picture& picture) {
  Query query(connection,
              "INSERT OR REPLACE INTO pictures (folder, name, bytes, etag, updated_at) "
              "VALUES (?, ?, ?, ?, ?)");
  query.Bind(FolderKey(folder)).Bind(name);
  query.BindBlob(picture.bytes).Bind(picture.etag).Bind(static_cast<std::int64_t>(std::time(nullptr)));
  query.Run();
}

void PictureStore::Put(PictureFolder folder, const std::string& name, const Picture& picture) {
  auto lease = pool_.Acquire();
  PutPicture(*lease, folder, name, picture);
}

std::optional<Picture> PictureStore::Get(PictureFolder folder, const std::string& name) {
  auto lease = pool_.Acquire();
  Query query(*lease, "SELECT bytes, etag FROM pictures WHERE folder = ? AND name = ?");
  query.Bind(FolderKey(folder)).Bind(name);
  if (!query.Step()) return std::nullopt;
  return Picture{query.Blob(0), query.Text(1)};
}

std::unique_ptr<server::PictureStore> MakePictureStore(Pool& pool) { return std::make_unique<PictureStore>(pool); }

}  // namespace kivora::server::sqlite
