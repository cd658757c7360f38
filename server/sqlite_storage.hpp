/*
 * Declares a server storage backend that serves accounts, login codes, queued mail, content,
 * pictures and push data from one SQLite database. The public methods take plain values and return
 * results by value, so no SQLite handle or statement reaches a caller. Behind them, Acquire hands
 * out a connection wrapped in a Lease and Release takes ownership of one back. The mutex, the
 * condition variable and the idle list are the state that threads share for this.
 */
#pragma once

#include "server/storage.hpp"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace kivora::server {

// A forward declaration is enough here because the header only names the type inside unique_ptr,
// which keeps SQLite's own headers out of every includer.
class SqliteConnection;

// Storage on one SQLite file in WAL mode. A small pool of connections lets readers run beside
// the single writer; every connection keeps its prepared statements for its lifetime.
class SqliteStorage final : public Storage {
 public:
  static constexpr int kSchemaVersion = 4;

  explicit SqliteStorage(const std::filesystem::path& file, int poolSize = 16);
  // Must be defined where SqliteConnection is complete, because destroying idle_ deletes
  // connections; defaulting it here would not compile for includers.
  ~SqliteStorage() override;

  bool CreateAccount(const Account& account) override;
  std::optional<Account> FindAccount(const std::string& email) override;
  bool UpdateProfile(const std::string& email, const ProfileEdit& edit) override;
  bool UpdateIdList(const std::string& email, IdList list, const std::string& value) override;
  std::int64_t CountAccounts() override;

  // Takes the code and its mail together so that both fit in one atomic unit; with two calls, a
  // crash in between could leave a code without its mail.
  CodeRequest QueueLoginCode(const Account& account, const LoginCode& code, const MailMessage& mail,
                             const std::string& clientAddress, std::int64_t now,
                             const CodeMailLimits& limits) override;
  bool CountCodeRequest(const std::string& clientAddress, std::int64_t now,
                        const CodeMailLimits& limits) override;
  // The caller supplies the comparison through matches, which is given the LoginCode, so the way
  // codes are compared stays out of the storage.
  CodeCheck CheckLoginCode(const std::string& email, std::int64_t now, int maxAttempts,
                           const std::function<bool(const LoginCode&)>& matches) override;

  std::optional<QueuedMail> LeaseMail(std::int64_t now, std::int64_t leaseUntil) override;
  void FinishMail(std::int64_t id) override;
  void RetryMail(std::int64_t id, int attempts, std::int64_t dueAt) override;

  Message AddMessage(const std::string& language, const std::string& title, const std::string& text,
                     const Picture& picture) override;
  bool RemoveMessage(std::int64_t id) override;
  std::vector<Message> ListMessages(const std::string& language) override;
  std::optional<Message> FindMessage(std::int64_t id) override;

  void SetPharmacies(int year, int month, const std::vector<Pharmacy>& pharmacies) override;
  std::vector<Pharmacy> ListPharmacies(int year, int month) override;

  void SetText(TextPage page, const std::string& language, const std::string& text) override;
  std::optional<std::string> GetText(TextPage page, const std::string& language) override;

  void PutPicture(PictureFolder folder, const std::string& name, const Picture& picture) override;
  std::optional<Picture> GetPicture(PictureFolder folder, const std::string& name) override;

  PushRegistration RegisterPushDevice(const std::string& appId, const std::string& knownDeviceId,
                                      const std::string& newDeviceId, const std::string& clientAddress,
                                      std::int64_t now, const PushRegistrationLimits& limits) override;
  PushTagChange SetPushTag(const std::string& appId, const std::string& deviceId, const std::string& key,
                           const std::string& value, std::size_t maxTags, std::int64_t now) override;
  std::optional<PushTags> FindPushTags(const std::string& appId, const std::string& deviceId) override;
  // The optional keeps "no result" apart from an empty list, a difference the plain vector of
  // PendingPushNotifications cannot express.
  std::optional<std::vector<PushNotification>> TakePushNotifications(const std::string& appId,
                                                                     const std::string& deviceId,
                                                                     std::int64_t ack, std::int64_t now,
                                                                     std::size_t limit) override;
  std::vector<PushNotification> PendingPushNotifications(const std::string& appId,
                                                         const std::string& deviceId, std::int64_t after,
                                                         std::int64_t now, std::size_t limit) override;
  std::int64_t LatestPushNotificationId() override;
  std::vector<std::pair<std::string, std::string>> PushRecipientsAfter(std::int64_t after) override;
  std::size_t QueuePushNotification(const PushSend& send, std::int64_t now) override;
  void SweepPush(std::int64_t now, std::int64_t seenBefore, const PushRegistrationLimits& limits) override;

 private:
  // A lease must not outlive the storage, since Release is a member function and needs the live
  // object.
  class Lease;
  Lease Acquire();
  void Release(std::unique_ptr<SqliteConnection> connection);

  std::mutex mutex_;
  // Waiters must hold mutex_ and check idle_ again after waking, because a condition variable can
  // wake spuriously.
  std::condition_variable available_;
  // Owns only connections not in use, as a unique_ptr has one owner: with 16 open and 3 lent out,
  // 13 are here.
  std::vector<std::unique_ptr<SqliteConnection>> idle_;
};

}  // namespace kivora::server
