#pragma once

#include "server/storage/account_store.hpp"
#include "server/storage/change_feed.hpp"
#include "server/storage/content_store.hpp"
#include "server/storage/login_code_store.hpp"
#include "server/storage/mail_queue_store.hpp"
#include "server/storage/picture_store.hpp"
#include "server/storage/push_store.hpp"
#include "server/storage/session_store.hpp"
#include "server/storage/staff_store.hpp"

#include <memory>
#include <utility>

namespace kivora::server {

// Everything the server keeps, one store per concern, all on one database (the console's staff too). One implementation
// per database engine; every store method is one atomic, durable unit, so handlers never hold a
// transaction across two calls. Several instances may share one database: everything they must
// agree on (limits, codes, sessions, the mail queue, push queues) lives in it, never in a process.
class Storage {
 public:
  virtual ~Storage() = default;

  AccountStore& Accounts() { return *stores_.accounts; }
  LoginCodeStore& LoginCodes() { return *stores_.loginCodes; }
  MailQueueStore& MailQueue() { return *stores_.mailQueue; }
  ContentStore& Content() { return *stores_.content; }
  PictureStore& Pictures() { return *stores_.pictures; }
  PushStore& Push() { return *stores_.push; }
  SessionStore& Sessions() { return *stores_.sessions; }
  StaffStore& Staff() { return *stores_.staff; }
  // What other processes change on the same database, where the engine hears of it.
  virtual ChangeFeed& Changes() = 0;
  // Throws unless the database answers a trivial query now, reached the way a new connection
  // reaches it (the health check's probe).
  virtual void CheckAnswers() = 0;

 protected:
  struct Stores {
    std::unique_ptr<AccountStore> accounts;
    std::unique_ptr<LoginCodeStore> loginCodes;
    std::unique_ptr<MailQueueStore> mailQueue;
    std::unique_ptr<ContentStore> content;
    std::unique_ptr<PictureStore> pictures;
    std::unique_ptr<PushStore> push;
    std::unique_ptr<SessionStore> sessions;
    std::unique_ptr<StaffStore> staff;
  };
  // An engine hands over its stores once its connections are open. A store holds only a
  // reference to its engine's connections and uses it in no destructor, so the stores may
  // outlive the engine's members by the base's destruction.
  void Adopt(Stores stores) { stores_ = std::move(stores); }

 private:
  Stores stores_;
};

// The names pictures and pages are filed under, the same in every engine.
inline const char* FolderKey(PictureFolder folder) {
  switch (folder) {
    case PictureFolder::Profile:
      return "profile";
    case PictureFolder::Messages:
      return "messages";
    case PictureFolder::Menu:
      return "menu";
  }
  return "";
}

inline const char* PageKey(TextPage page) { return page == TextPage::GeneralInfo ? "general" : "privacy"; }

}  // namespace kivora::server
