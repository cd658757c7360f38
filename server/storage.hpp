#pragma once

#include "server/mailer.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora::server {

// The key an account is found by: its address with the ASCII letters in lower case. Accounts
// are found by address without regard to case, while the account keeps the spelling it was
// registered with. Only ASCII is folded: it is what every engine's lower() does alike, and the
// local part of an address with other letters is the mail host's own business (server/README.md).
// Profile photos are filed under this key too, so a photo is found under any spelling.
inline std::string EmailKey(std::string_view email) {
  std::string key(email);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The fields of one patient account, in the order the profile reply lists them.
struct Account {
  std::int64_t id = 0;
  std::string language;
  std::string firstName;
  std::string lastName;
  std::string phone;
  std::string email;
  std::string agree;
  std::string favorites;
  std::string deleted;
  std::string bloodgroup;
  std::string allergies;
  std::string creationDate;
};

struct ProfileEdit {
  std::string language;
  std::string phone;
  std::string bloodgroup;
  std::string allergies;
};

enum class IdList { Favorites, Deleted };

// Only a salted hash of a login code is ever stored, never the code.
struct LoginCode {
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
  std::int64_t expiresAt = 0;  // Unix seconds
  int attempts = 0;
};

enum class CodeCheck { Accepted, Rejected, NoValidCode };

// How often sign-in codes may be mailed. Counts live in the database, so a restart or another
// instance on the same database sees them too.
struct CodeMailLimits {
  // A request this soon after the address's last mailed code is answered as sent and mails
  // nothing: the mail is on its way already.
  std::int64_t repeatWindowSeconds = 5;
  // Codes mailed to one address within the counting window; past it, 429.
  int mailsPerAddress = 10;
  // Code requests from one client address within the counting window, for registered and
  // unknown addresses alike; past it, 429.
  int requestsPerClient = 100;
  std::int64_t countingWindowSeconds = 60 * 60;
  // Live codes kept per address; a newer one drops the oldest.
  int liveCodesPerAddress = 3;
};

enum class CodeRequest {
  Queued,          // the code is stored and its mail queued
  Repeat,          // within the repeat window: nothing stored, nothing queued
  AddressLimited,  // the address had its mails for the window
  ClientLimited,   // the client had its requests for the window
};

// A mail waiting in the queue, as the sender leased it.
struct QueuedMail {
  std::int64_t id = 0;
  std::int64_t accountId = 0;  // for the operator's log line
  MailMessage message;
  int attempts = 0;            // failed sends so far
  std::int64_t expiresAt = 0;  // Unix seconds; the code in it is useless afterwards
};

struct Message {
  std::int64_t id = 0;
  std::string language;
  std::string title;
  std::string pictureName;
  std::string text;
};

struct Pharmacy {
  std::string fields[4];
};

enum class PictureFolder { Profile, Messages, Menu };

struct Picture {
  std::string bytes;
  std::string etag;
};

enum class TextPage { GeneralInfo, Privacy };

// How many new push devices one client address may register, counted in the database like the
// code requests, so that a client cannot fill the device table.
struct PushRegistrationLimits {
  int registrationsPerClient = 30;
  std::int64_t countingWindowSeconds = 60 * 60;
};

struct PushRegistration {
  enum class Outcome { Known, Created, ClientLimited } outcome = Outcome::Created;
  std::string deviceId;  // the id the device uses from now on; empty when limited
};

enum class PushTagChange { Stored, UnknownDevice, TooManyTags };

struct PushNotification {
  std::int64_t id = 0;  // rises with every notification queued, across devices
  std::string body;
  std::string additionalData;  // a JSON object as text; empty when the notification has none
};

using PushTags = std::vector<std::pair<std::string, std::string>>;

// A notification for the devices of one push application whose tags hold every one given.
struct PushSend {
  std::string appId;
  std::string body;
  std::string additionalData;
  PushTags tags;
  std::int64_t expiresAt = 0;  // Unix seconds; never delivered from then on
};

// Everything the server keeps. One implementation per database engine; every method is one
// atomic, durable unit, so handlers never hold a transaction across two calls.
class Storage {
 public:
  virtual ~Storage() = default;

  // Returns false when the address is already registered, in any case. Every method that takes
  // an address finds the account by EmailKey.
  virtual bool CreateAccount(const Account& account) = 0;
  virtual std::optional<Account> FindAccount(const std::string& email) = 0;
  virtual bool UpdateProfile(const std::string& email, const ProfileEdit& edit) = 0;
  virtual bool UpdateIdList(const std::string& email, IdList list, const std::string& value) = 0;
  virtual std::int64_t CountAccounts() = 0;

  // One code request for a registered account, in one transaction: counts it against the
  // client and the address, and when both allow, stores the code beside the address's other
  // live codes and queues its mail (due now, expiring with the code). Prunes counts older than
  // the window and expired codes as it goes.
  virtual CodeRequest QueueLoginCode(const Account& account, const LoginCode& code, const MailMessage& mail,
                                     const std::string& clientAddress, std::int64_t now,
                                     const CodeMailLimits& limits) = 0;
  // A code request for an address without an account: counted against the client all the
  // same, so unknown addresses cannot be probed without limit. False when the client is past
  // its limit (the request is then not counted).
  virtual bool CountCodeRequest(const std::string& clientAddress, std::int64_t now,
                                const CodeMailLimits& limits) = 0;
  // Checks a typed code against every live code of the address in one transaction. A match
  // uses them all up; a miss counts one failed attempt for the address, and the attempt that
  // reaches `maxAttempts` removes them all.
  virtual CodeCheck CheckLoginCode(const std::string& email, std::int64_t now, int maxAttempts,
                                   const std::function<bool(const LoginCode&)>& matches) = 0;

  // The queued mail due first whose lease has run out, leased to the caller until
  // `leaseUntil`; nothing when none is due. Mails past their expiry are handed out too, so
  // that the one who drops them can say so.
  virtual std::optional<QueuedMail> LeaseMail(std::int64_t now, std::int64_t leaseUntil) = 0;
  // Removes a mail that was sent or dropped.
  virtual void FinishMail(std::int64_t id) = 0;
  // Gives a leased mail back, due again at `dueAt`, with its count of failed sends.
  virtual void RetryMail(std::int64_t id, int attempts, std::int64_t dueAt) = 0;

  // The message and its picture are stored together; the picture is filed under the
  // returned message's picture name.
  virtual Message AddMessage(const std::string& language, const std::string& title, const std::string& text,
                             const Picture& picture) = 0;
  virtual bool RemoveMessage(std::int64_t id) = 0;
  // Newest first; an empty language lists every message.
  virtual std::vector<Message> ListMessages(const std::string& language) = 0;
  virtual std::optional<Message> FindMessage(std::int64_t id) = 0;

  virtual void SetPharmacies(int year, int month, const std::vector<Pharmacy>& pharmacies) = 0;
  virtual std::vector<Pharmacy> ListPharmacies(int year, int month) = 0;

  virtual void SetText(TextPage page, const std::string& language, const std::string& text) = 0;
  virtual std::optional<std::string> GetText(TextPage page, const std::string& language) = 0;

  virtual void PutPicture(PictureFolder folder, const std::string& name, const Picture& picture) = 0;
  virtual std::optional<Picture> GetPicture(PictureFolder folder, const std::string& name) = 0;

  // Push devices are named by their push application id and device id together. A device
  // known under `knownDeviceId` (empty: none) keeps it and its last-seen time is refreshed;
  // otherwise `newDeviceId` is stored, counted against the client, unless the client has had
  // its registrations for the window (those refused are not counted).
  virtual PushRegistration RegisterPushDevice(const std::string& appId, const std::string& knownDeviceId,
                                              const std::string& newDeviceId,
                                              const std::string& clientAddress, std::int64_t now,
                                              const PushRegistrationLimits& limits) = 0;
  // Sets a tag of a device (an empty value deletes it); a new key past `maxTags` is refused.
  virtual PushTagChange SetPushTag(const std::string& appId, const std::string& deviceId,
                                   const std::string& key, const std::string& value, std::size_t maxTags,
                                   std::int64_t now) = 0;
  // The tags of a device, by key; nothing for an unknown device.
  virtual std::optional<PushTags> FindPushTags(const std::string& appId, const std::string& deviceId) = 0;
  // One poll: removes the device's notifications up to `ack` (delivered), refreshes its
  // last-seen time and returns, oldest first, at most `limit` of those after `ack` that have
  // not expired at `now`. Nothing for an unknown device.
  virtual std::optional<std::vector<PushNotification>> TakePushNotifications(const std::string& appId,
                                                                             const std::string& deviceId,
                                                                             std::int64_t ack,
                                                                             std::int64_t now,
                                                                             std::size_t limit) = 0;
  // The same without changing anything, for a poll that is waiting: what is pending after
  // `after`. Empty for an unknown device.
  virtual std::vector<PushNotification> PendingPushNotifications(const std::string& appId,
                                                                 const std::string& deviceId,
                                                                 std::int64_t after, std::int64_t now,
                                                                 std::size_t limit) = 0;
  // The highest notification id queued so far that is still stored (0: none); a notification
  // queued later has a higher one, whoever queues it.
  virtual std::int64_t LatestPushNotificationId() = 0;
  // The devices, as (app id, device id), with a notification pending whose id is above `after`.
  virtual std::vector<std::pair<std::string, std::string>> PushRecipientsAfter(std::int64_t after) = 0;
  // Queues one notification for every matching device, in one transaction; returns how many.
  // Nothing is stored when no device matches.
  virtual std::size_t QueuePushNotification(const PushSend& send, std::int64_t now) = 0;
  // Drops expired notifications, devices not seen since `seenBefore` with everything of theirs,
  // and registration counts older than the window.
  virtual void SweepPush(std::int64_t now, std::int64_t seenBefore, const PushRegistrationLimits& limits) = 0;
};

}  // namespace kivora::server
