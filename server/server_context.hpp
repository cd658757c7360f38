#pragma once

#include "server/http_limits.hpp"
#include "server/mailer.hpp"
#include "server/picture_cache.hpp"
#include "server/storage.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kivora::server {

struct ServerSettings {
  // The reserved .example domain: a deployment sets its own sender with --mail-from.
  std::string mailFrom = "Orvanta Laboratory <no-reply@orvanta.example>";
  HttpLimits http;
  // How long a rendered message list is reused; admin changes show after at most this long.
  std::chrono::milliseconds contentCacheTime{1000};
};

// What every route handler shares. The handlers keep no state of their own between requests.
struct ServerContext {
  Storage& storage;
  Mailer& mailer;
  PictureCache& pictures;
  ServerSettings settings;
  // Lines for the operator (where a mail went, failures); never codes or form values.
  std::function<void(const std::string&)> notice;
};

}  // namespace kivora::server
