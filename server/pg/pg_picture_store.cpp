/*
 * Keeps pictures as bytes with their etag, one per folder and name. The write is a free function
 * on a given connection, which PictureStore::Put calls with a connection of its own and the
 * content store calls inside its transactions.
 */
#include "server/pg/pg_stores.hpp"

#include <ctime>

namespace kivora::server::pg {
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


// Opens no transaction itself: on a connection that has one open, the picture is kept or dropped
// with the caller's other changes. Writing to an existing folder and name replaces bytes, etag and
// time together, so the etag stays in step with the bytes.
void PutPicture(Connection& connection, PictureFolder folder, const std::string& name, const Picture& picture) {
  connection.Run(
      "INSERT INTO pictures (folder, name, bytes, etag, updated_at) VALUES ($1, $2, $3, $4, $5) "
      "ON CONFLICT (folder, name) DO UPDATE SET bytes = excluded.bytes, etag = excluded.etag, "
      "updated_at = excluded.updated_at",
      Params()
          .Text(FolderKey(folder))
          .Text(name)
          .Bytes(picture.bytes)
          .Text(picture.etag)
          .Int(static_cast<std::int64_t>(std::time(nullptr))));
}

void PictureStore::Put(PictureFolder folder, const std::string& name, const Picture& picture) {
  auto lease = pool_.Acquire();
  PutPicture(*lease, folder, name, picture);
}

std::optional<Picture> PictureStore::Get(PictureFolder folder, const std::string& name) {
  auto lease = pool_.Acquire();
  auto rows = lease->Run("SELECT bytes, etag FROM pictures WHERE folder = $1 AND name = $2",
                         Params().Text(FolderKey(folder)).Text(name));
  if (rows.Rows() == 0) return std::nullopt;
  return Picture{rows.Bytes(0, 0), rows.Text(0, 1)};
}

std::unique_ptr<server::PictureStore> MakePictureStore(Pool& pool) { return std::make_unique<PictureStore>(pool); }

}  // namespace kivora::server::pg
