#pragma once
// The stores of the PostgreSQL engine, one per concern, each on the engine's one connection pool.
// The SQL of each concern is in its own file beside this one.

#include "server/pg/pool.hpp"
#include "server/storage.hpp"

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
enum class LockSpace : int { CodeClient = 1, PushClient = 2, PushQueue = 3, PushSweep = 4 };
void LockFor(Connection& connection, LockSpace space, std::string_view key);


class AccountStore final : public server::AccountStore {
 public:
  explicit AccountStore(Pool& pool) : pool_(pool) {}
  bool Create(const Account& account) override;
  std::optional<Account> Find(const std::string& email) override;
  bool UpdateProfile(const std::string& email, const ProfileEdit& edit) override;
  bool UpdateIdList(const std::string& email, IdList list, const std::string& value) override;
  std::int64_t Count() override;

 private:
  Pool& pool_;
};

class LoginCodeStore final : public server::LoginCodeStore {
 public:
  explicit LoginCodeStore(Pool& pool) : pool_(pool) {}
  CodeRequest Queue(const Account& account, const LoginCode& code, const MailMessage& mail,
                    const std::string& clientAddress, std::int64_t now, const CodeMailLimits& limits) override;
  bool CountRequest(const std::string& clientAddress, std::int64_t now, const CodeMailLimits& limits) override;
  CodeCheck Check(const std::string& email, std::int64_t now, int maxAttempts,
                  const std::function<bool(const LoginCode&)>& matches) override;

 private:
  Pool& pool_;
};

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

class PictureStore final : public server::PictureStore {
 public:
  explicit PictureStore(Pool& pool) : pool_(pool) {}
  void Put(PictureFolder folder, const std::string& name, const Picture& picture) override;
  std::optional<Picture> Get(PictureFolder folder, const std::string& name) override;

 private:
  Pool& pool_;
};
// Stores a picture, replacing one of that name, on a connection the caller holds (the content
// store files a message's picture in the transaction that adds the message).
void PutPicture(Connection& connection, PictureFolder folder, const std::string& name, const Picture& picture);

class ContentStore final : public server::ContentStore {
 public:
  explicit ContentStore(Pool& pool) : pool_(pool) {}
  Message AddMessage(const std::string& language, const std::string& title, const std::string& text,
                     const Picture& picture) override;
  bool RemoveMessage(std::int64_t id) override;
  std::vector<Message> ListMessages(const std::string& language) override;
  std::optional<Message> FindMessage(std::int64_t id) override;
  void SetPharmacies(int year, int month, const std::vector<Pharmacy>& pharmacies) override;
  std::vector<Pharmacy> ListPharmacies(int year, int month) override;
  void SetText(TextPage page, const std::string& language, const std::string& text) override;
  std::optional<std::string> GetText(TextPage page, const std::string& language) override;

 private:
  Pool& pool_;
};

class PushStore final : public server::PushStore {
 public:
  explicit PushStore(Pool& pool) : pool_(pool) {}
  PushRegistration RegisterDevice(const std::string& appId, const std::string& knownDeviceId,
                                  const std::string& newDeviceId, const std::string& clientAddress, std::int64_t now,
                                  const PushRegistrationLimits& limits) override;
  PushTagChange SetTag(const std::string& appId, const std::string& deviceId, const std::string& key,
                       const std::string& value, std::size_t maxTags, std::int64_t now) override;
  std::optional<PushTags> FindTags(const std::string& appId, const std::string& deviceId) override;
  std::optional<std::vector<PushNotification>> Take(const std::string& appId, const std::string& deviceId,
                                                    std::int64_t ack, std::int64_t now, std::size_t limit) override;
  std::vector<PushNotification> Pending(const std::string& appId, const std::string& deviceId, std::int64_t after,
                                        std::int64_t now, std::size_t limit) override;
  std::int64_t LatestId() override;
  std::vector<std::pair<std::string, std::string>> RecipientsAfter(std::int64_t after) override;
  std::size_t Queue(const PushSend& send, std::int64_t now) override;
  void Sweep(std::int64_t now, std::int64_t seenBefore, const PushRegistrationLimits& limits) override;

 private:
  Pool& pool_;
};

class SessionStore final : public server::SessionStore {
 public:
  explicit SessionStore(Pool& pool) : pool_(pool) {}
  bool Create(const std::string& email, const std::vector<unsigned char>& tokenHash, std::int64_t now,
              std::int64_t idleSince) override;
  std::optional<PatientSession> Use(const std::vector<unsigned char>& tokenHash, std::int64_t now,
                                    std::int64_t idleSince) override;
  std::vector<PatientSession> List(const std::string& email) override;
  int Revoke(const std::string& email) override;

 private:
  Pool& pool_;
};

}  // namespace kivora::server::pg
