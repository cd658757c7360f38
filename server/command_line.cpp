#include "server/command_line.hpp"

#include "server/console/staff_accounts.hpp"

#include "server/trusted_proxies.hpp"
#include "wire/push.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kivora::server {
namespace {

// `text` as a whole number from 1 to `most`; nothing for anything else.
std::optional<std::size_t> WholeNumber(const std::string& text, std::size_t most) {
  const bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::size_t value = digits ? std::stoul(text) : 0;
  if (value == 0 || value > most) return std::nullopt;
  return value;
}

}  // namespace

CommandLine::CommandLine(const std::vector<std::string>& args, const std::vector<std::string>& known,
                         const std::vector<std::string>& flags) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      words_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    if (auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      if (value) throw UsageError("option --" + name + " takes no value");
      flags_.insert(name);
      continue;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw UsageError("unknown option --" + name);
    }
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError("option --" + name + " needs a value");
      value = args[++i];
    }
    options_[name].push_back(*value);
  }
}

std::optional<std::string> CommandLine::Option(const std::string& name) const {
  auto found = options_.find(name);
  if (found == options_.end()) return std::nullopt;
  return found->second.back();
}

std::vector<std::string> CommandLine::All(const std::string& name) const {
  auto found = options_.find(name);
  return found == options_.end() ? std::vector<std::string>{} : found->second;
}

std::string CommandLine::Option(const std::string& name, const std::string& fallback) const {
  return Option(name).value_or(fallback);
}

std::string CommandLine::Required(const std::string& name) const {
  auto value = Option(name);
  if (!value) throw UsageError("option --" + name + " is required");
  return *value;
}

std::size_t CommandLine::Count(const std::string& name, std::size_t fallback, std::size_t most) const {
  auto text = Option(name);
  if (!text) return fallback;
  auto value = WholeNumber(*text, most);
  if (!value) throw UsageError("--" + name + " takes a whole number from 1 to " + std::to_string(most));
  return *value;
}

ListenAddress ParseListenAddress(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) {
    throw UsageError("--listen wants HOST:PORT, got \"" + text + "\"");
  }
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  try {
    std::size_t used = 0;
    port = std::stoi(text.substr(colon + 1), &used);
    if (used != text.size() - colon - 1) throw UsageError("");
  } catch (const std::exception&) {
    throw UsageError("--listen has a bad port in \"" + text + "\"");
  }
  if (port < 0 || port > 65535 || host.empty()) throw UsageError("--listen: bad address \"" + text + "\"");
  return {host, port};
}

namespace {

std::string ListenProblem(const std::string& value) {
  try {
    ParseListenAddress(value);
    return "";
  } catch (const UsageError&) {
    return "wants HOST:PORT or [IPv6]:PORT";
  }
}

std::string DatabaseProblem(const std::string& value) {
  bool sqlite = value.rfind("sqlite:", 0) == 0 && value.size() > 7;
  bool postgres = value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0;
  return sqlite || postgres ? "" : "wants sqlite:PATH or postgresql://USER@HOST:PORT/DATABASE";
}

std::string RelayProblem(const std::string& value) {
  return value.rfind("smtp://", 0) == 0 || value.rfind("smtps://", 0) == 0
             ? ""
             : "wants smtp://HOST:PORT or smtps://…";
}

std::string AppIdProblem(const std::string& value) { return wire::IsPushAppId(value) ? "" : "wants a UUID"; }

std::string ProxyProblem(const std::string& value) {
  try {
    TrustedProxies().Add(value);
    return "";
  } catch (const std::invalid_argument&) {
    return "wants an IPv4 or IPv6 ADDRESS[/PREFIX]";
  }
}

std::string SwitchProblem(const std::string& value) {
  return value == "true" || value == "false" ? "" : "wants true or false";
}

std::string PublicAddressProblem(const std::string& value) {
  return console::PublicAddressProblem(value).value_or("");
}

ServeOption Number(std::string name, std::string fallback, std::size_t most, std::string meaning) {
  return {std::move(name), OptionKind::Value, std::move(fallback), std::move(meaning), most, {}, false};
}

ServeOption Text(std::string name, std::string fallback, std::string meaning,
                 std::function<std::string(const std::string&)> check = {}) {
  return {std::move(name),
          OptionKind::Value,
          std::move(fallback),
          std::move(meaning),
          0,
          std::move(check),
          false};
}

}  // namespace

const std::vector<ServeOption>& ServeOptions() {
  static const std::vector<ServeOption> options = [] {
    std::vector<ServeOption> table = {
        Text("listen", "127.0.0.1:8080", "HOST:PORT or [IPv6]:PORT to listen on; port 0 picks a free one",
             ListenProblem),
        Text("data", "kivora-data", "the data folder: the SQLite database and the mail outbox"),
        Text("db", "kivora.sqlite3 in the data folder",
             "sqlite:PATH, or postgresql://USER@HOST:PORT/DATABASE shared by every instance",
             DatabaseProblem),
        Number("db-pool", "16", 1000, "connections kept to the database"),
        Text("smtp", "none: mails go to the outbox",
             "the relay sign-in mails go through, smtp:// or smtps://", RelayProblem),
        Text("mail-from", "Orvanta Laboratory <no-reply@orvanta.example>", "the sender of those mails"),
        Number("max-connections", "10000", 1'000'000, "open connections in all"),
        Number("max-per-address", "512", 1'000'000, "open connections from one client address"),
        Number("io-threads", "one per core", 256, "threads that read and write connections"),
        Number("workers", "8", 1024, "threads that run the routes"),
        Number("picture-threads", "4", 256, "threads that decode uploaded photos"),
        Number("body-memory-mib", "64", 1u << 20, "request bodies held at once, all connections together"),
        Number("uploads-per-minute", "10", 10'000, "photo uploads one account may make a minute"),
        {"push-app-id", OptionKind::Repeated, wire::kDemoPushAppId,
         "a push application whose devices this server takes (repeatable)", 0, AppIdProblem, false},
        Number("session-idle-days", "180", 36500, "a patient session unused this long ends"),
        {"allow-anonymous-personal-requests", OptionKind::Switch, "false",
         "answers personal data to requests without a session (a grace period for older apps)", 0,
         SwitchProblem, false},
        {"trusted-proxy", OptionKind::Repeated, "none",
         "a reverse proxy whose forwarded client address is believed, ADDRESS[/PREFIX] (repeatable)", 0,
         ProxyProblem, false},
        Number("registrations-per-client", "30", 1'000'000,
               "accounts one client address may register an hour"),
        Number("registrations-per-hour", "1000", 1'000'000,
               "accounts all clients together may register an hour"),
        Number("max-waiting-polls", "half of max-connections", 1'000'000, "push polls held waiting at once"),
        Number("max-waiting-polls-per-address", "half of max-per-address", 1'000'000,
               "push polls held waiting from one client address"),
        Number("push-registrations-per-hour", "2000", 1'000'000, "new push devices from all clients an hour"),
        Text("access-log", "-", "the access log's file, reopened on SIGHUP; - for standard output"),
        Number("drain-seconds", "10", 3600,
               "on SIGTERM, how long requests under way may take before their connections are closed"),
        Text("public-address", "http://127.0.0.1:8080",
             "the address patients and staff reach the server by (behind nginx, its https address); "
             "the staff's set-up links start with it",
             PublicAddressProblem),
    };
    for (auto& option : table) {
      if (option.name == "db" || option.name == "smtp") option.secret = true;
    }
    return table;
  }();
  return options;
}

const ServeOption* FindServeOption(const std::string& name) {
  for (const auto& option : ServeOptions()) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string ServeOptionProblem(const ServeOption& option, const std::string& value) {
  if (value.empty()) return "wants a value";
  if (option.most > 0 && !WholeNumber(value, option.most)) {
    return "takes a whole number from 1 to " + std::to_string(option.most);
  }
  return option.check ? option.check(value) : "";
}

std::string EnvironmentVariableOf(const std::string& optionName) {
  std::string variable = "KIVORA_";
  for (char c : optionName) {
    variable.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return variable;
}

std::string MaskedSecret(const std::string& value) {
  constexpr const char* kMask = "****";
  std::string masked = value;
  // scheme://user:password@host: the password ends at the last '@' before the path (a '#' or
  // '?' in it may be written unencoded).
  if (auto scheme = masked.find("://"); scheme != std::string::npos) {
    std::size_t start = scheme + 3;
    std::size_t end = masked.find('/', start);
    if (end == std::string::npos) end = masked.size();
    std::size_t at = masked.rfind('@', end);
    if (at != std::string::npos && at > start) {
      std::size_t colon = masked.find(':', start);
      if (colon != std::string::npos && colon < at) masked.replace(colon + 1, at - colon - 1, kMask);
    }
  }
  // ?password=… or password=… among connection parameters.
  for (std::size_t at = masked.find("password="); at != std::string::npos;
       at = masked.find("password=", at + 1)) {
    std::size_t start = at + 9;
    std::size_t end = masked.find_first_of("& ", start);
    if (end == std::string::npos) end = masked.size();
    masked.replace(start, end - start, kMask);
  }
  return masked;
}

}  // namespace kivora::server
