#pragma once
// The stores of the PostgreSQL engine, one per concern, each on the engine's one connection pool.
// The SQL of each concern is in its own file beside this one.

#include "server/pg/pool.hpp"
#include "server/storage.hpp"

#include <memory>

#include <string_view>
#include <vector>

namespace kivora::server::pg {

// A byte vector as the bytes a bytea parameter takes.
inline std::string_view AsBytes(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline std::vector<unsigned char> ToVector(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

// Advisory locks that serialise the writers of one counted thing across instances: the first
// key names what is counted, the second which one (a hash of the client address, an account id).
enum class LockSpace : int { CodeClient = 1, PushClient = 2, PushQueue = 3, PushSweep = 4, Registrations = 11 };
void LockFor(Connection& connection, LockSpace space, std::string_view key);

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

}  // namespace kivora::server::pg
