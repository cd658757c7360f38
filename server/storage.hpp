#pragma once

#include "server/storage/account_store.hpp"
#include "server/storage/change_feed.hpp"
#include "server/storage/content_store.hpp"
#include "server/storage/login_code_store.hpp"
#include "server/storage/mail_queue_store.hpp"
#include "server/storage/picture_store.hpp"
#include "server/storage/push_store.hpp"
#include "server/storage/session_store.hpp"

namespace kivora::server {

// Everything the server keeps, one store per concern, all on one database. One implementation
// per database engine; every store method is one atomic, durable unit, so handlers never hold a
// transaction across two calls. Several instances may share one database: everything they must
// agree on (limits, codes, sessions, the mail queue, push queues) lives in it, never in a process.
class Storage {
 public:
  virtual ~Storage() = default;

  virtual AccountStore& Accounts() = 0;
  virtual LoginCodeStore& LoginCodes() = 0;
  virtual MailQueueStore& MailQueue() = 0;
  virtual ContentStore& Content() = 0;
  virtual PictureStore& Pictures() = 0;
  virtual PushStore& Push() = 0;
  virtual SessionStore& Sessions() = 0;
  // What other processes change on the same database, where the engine hears of it.
  virtual ChangeFeed& Changes() = 0;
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
