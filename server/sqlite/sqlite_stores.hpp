#pragma once
// The stores of the SQLite engine, one per concern, each on the engine's one connection pool.
// The SQL of each concern is in its own file beside this one.

#include "server/sqlite/sqlite_connection.hpp"
#include "server/storage.hpp"

#include <memory>

namespace kivora::server::sqlite {

// Stores a picture, replacing one of that name, on a connection the caller holds (the content
// store files a message's picture in the transaction that adds the message).
void PutPicture(Connection& connection, PictureFolder folder, const std::string& name, const Picture& picture);

// Each store on the engine's pool; the pool outlives them.
std::unique_ptr<server::AccountStore> MakeAccountStore(Pool& pool);
std::unique_ptr<server::LoginCodeStore> MakeLoginCodeStore(Pool& pool);
std::unique_ptr<server::MailQueueStore> MakeMailQueueStore(Pool& pool);
std::unique_ptr<server::ContentStore> MakeContentStore(Pool& pool);
std::unique_ptr<server::PictureStore> MakePictureStore(Pool& pool);
std::unique_ptr<server::PushStore> MakePushStore(Pool& pool);
std::unique_ptr<server::SessionStore> MakeSessionStore(Pool& pool);
std::unique_ptr<server::StaffStore> MakeStaffStore(Pool& pool);

}  // namespace kivora::server::sqlite
