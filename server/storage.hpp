#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivora::server {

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

// Everything the server keeps. One implementation per database engine; every method is one
// atomic, durable unit, so handlers never hold a transaction across two calls.
class Storage {
public:
  virtual ~Storage() = default;

  // Returns false when the address is already registered.
  virtual bool CreateAccount(const Account& account) = 0;
  virtual std::optional<Account> FindAccount(const std::string& email) = 0;
  virtual bool UpdateProfile(const std::string& email, const ProfileEdit& edit) = 0;
  virtual bool UpdateIdList(const std::string& email, IdList list, const std::string& value) = 0;
  virtual std::int64_t CountAccounts() = 0;

  // Replaces any earlier code of the address.
  virtual void StoreLoginCode(const std::string& email, const LoginCode& code) = 0;
  // Checks a typed code against the stored one in one transaction: an accepted code is used
  // up, a rejected one counts an attempt, and a code past its expiry or attempt limit is gone.
  virtual CodeCheck CheckLoginCode(const std::string& email, std::int64_t now, int maxAttempts,
                                   const std::function<bool(const LoginCode&)>& matches) = 0;

  // The message and its picture are stored together; the picture is filed under the
  // returned message's picture name.
  virtual Message AddMessage(const std::string& language, const std::string& title,
                             const std::string& text, const Picture& picture) = 0;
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
};

}  // namespace kivora::server
