#pragma once

#include "server/console/console_settings.hpp"
#include "server/http_limits.hpp"
#include "server/picture_cache.hpp"
#include "server/push_hub.hpp"
#include "server/storage.hpp"
#include "server/unix_clock.hpp"
#include "server/upload_settings.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kivora::server {

// How patient sessions behave (server/README.md, "Patient sessions").
struct SessionSettings {
  // A session not used for this long ends; that device must sign in again.
  std::int64_t idleSeconds = 180 * 24 * 60 * 60;
  // Lets a request that carries no token at all through to personal data, for the apps that
  // predate sessions. A token that is sent is checked all the same.
  bool allowAnonymousPersonalRequests = false;
};

struct ServerSettings {
  // The reserved .example domain: a deployment sets its own sender with --mail-from.
  std::string mailFrom = "Orvanta Laboratory <no-reply@orvanta.example>";
  HttpLimits http;
  // How long a rendered message list is reused; admin changes show after at most this long.
  std::chrono::milliseconds contentCacheTime{1000};
  // How often sign-in codes may be asked for and mailed.
  CodeMailLimits codeMail;
  RegistrationLimits registrations;
  // The push applications served, the registration limit and the hub's intervals.
  PushSettings push;
  SessionSettings sessions;
  UploadSettings uploads;
  ConsoleSettings console;
};

// What every route handler shares. The handlers keep no state of their own between requests.
// Routes never send mail themselves: they queue it in the storage and call `mailQueued`.
struct ServerContext {
  Storage& storage;
  PictureCache& pictures;
  ServerSettings settings;
  // Lines for the operator (where a mail went, failures); never codes or form values.
  std::function<void(const std::string&)> notice;
  // Wakes the mail sender after a mail was queued; may be empty (the sender still polls).
  std::function<void()> mailQueued;
  // What the routes take for now: code expiry, the repeat window and the counting windows.
  // The mail sender is given the same clock, so a code and its mail agree on the time.
  UnixClock now = WallClockSeconds;
};

}  // namespace kivora::server
