/*
 * Runs one maintenance command given on the command line against the server's storage and reports
 * the outcome through text and an exit code. RunAdmin parses the options, answers help and storage
 * migration at once, and for the other commands opens the storage and branches on the command
 * word. The small helpers turn option text into checked values and throw UsageError when it does
 * not fit, so a branch reaches its storage call only with input that passed. Exit code 0 means
 * done, 1 that the named message, account or staff member does not exist, and 2 that the command
 * line named no single known command.
 */
#include "server/command_line.hpp"
#include "server/commands.hpp"
#include "server/console/staff_accounts.hpp"
#include "server/outbox_mailer.hpp"
#include "server/server_context.hpp"
#include "server/form_fields.hpp"
#include "server/jpeg_codec.hpp"
#include "server/mail_address.hpp"
#include "server/migrate_storage_command.hpp"
#include "server/picture_cache.hpp"
#include "server/picture_names.hpp"
#include "server/serve_settings.hpp"
#include "server/push_format.hpp"
#include "server/storage/storage_factory.hpp"
#include "server/unix_clock.hpp"
#include "server/wire_format.hpp"
#include "wire/push.hpp"

#include <charconv>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

namespace kivora::server {
namespace {

constexpr const char* kAdminUsage = R"(usage: kivora-server admin COMMAND [--data DIR] [--db sqlite:PATH] [--config PATH] ...
  (--data, --db, --public-address and --mail-from left out are taken from the service's settings:
   its configuration file and KIVORA_… variables, as serve reads them)
  add-message --language English|Papiamentu --title TEXT --text TEXT --picture FILE.jpg
  list-messages [--language English|Papiamentu]
  remove-message --id ID
  set-pharmacies --month 1-12|january.. --year YYYY --file FILE|-
      one pharmacy per line, four fields separated by tabs (name, address, telephone, duty)
  list-pharmacies --month M --year YYYY
  set-text --page general|privacy --language English|Papiamentu (--text TEXT | --file FILE|-)
      UTF-8 text of at most 64 KiB
  set-menu-picture --picture FILE.jpg
  send-push --body TEXT [--additional-data JSON] [--tag KEY=VALUE]... [--app-id UUID] [--ttl SECONDS]
      queues a notification for every device of the push application (default the demo's)
      whose tags hold every --tag; it waits for a device for --ttl seconds (default a day)
  list-sessions --email ADDRESS
      the patient's signed-in devices: session id, created, last used (UTC)
  revoke-sessions --email ADDRESS
      signs every device of the patient out; each must sign in again
  add-staff --email ADDRESS [--role editor|admin] [--public-address URL]
      adds a staff account of the console (or gives an existing one a new link) and writes a
      one-time set-up link, valid for 24 hours, to the outbox; URL is the address the server is
      reached by (default http://127.0.0.1:8080)
  remove-staff --email ADDRESS
      ends a staff account and every session of it at once
  list-staff
      the staff accounts: address, role, whether the password is set
  migrate-storage [--from sqlite:PATH] --to postgresql://USER@HOST:PORT/DATABASE
      copies every table of the SQLite database (--from, else kivora.sqlite3 in --data; not
      --db) into an empty PostgreSQL database in one transaction, then prints each table's row
      count on both sides; exit 0 only when they all agree
)";

// A notification waits this long for an offline device unless --ttl says otherwise, and at
// most the longest.
constexpr std::int64_t kDefaultPushTtlSeconds = 24 * 60 * 60;
constexpr std::int64_t kLongestPushTtlSeconds = 30 * 24 * 60 * 60;
// The general information and privacy pages are a few screens of text; 64 KiB is many times that.
constexpr std::size_t kTextPageMaxBytes = 64 * 1024;

// A path of "-" reads standard input to its end, which lets text or a pharmacy list be piped in.
// An empty file is not an error here: the stream insertion sets a fail bit, but str() still
// returns an empty string, and each caller decides whether that is acceptable.
std::string ReadAll(const std::string& path) {
  if (path == "-") {
    std::ostringstream text;
    text << std::cin.rdbuf();
    return text.str();
  }
  // Binary mode keeps the bytes exactly as stored, which JPEG data needs; line endings are
  // therefore left for the parser to deal with.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw UsageError("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The match is exact, case included, so "english" is refused rather than stored as a third
// language.
std::string Language(const CommandLine& line) {
  std::string language = line.Required("language");
  if (language != "English" && language != "Papiamentu") {
    throw UsageError("--language is English or Papiamentu, not \"" + language + "\"");
  }
  return language;
}

// The content is tested, not the file name, and before MakePicture receives the bytes. The string
// is moved in, so `bytes` must not be used afterwards.
Picture ReadPicture(const std::string& path) {
  std::string bytes = ReadAll(path);
  if (!IsJpeg(bytes)) throw UsageError(path + " is not a JPEG picture");
  return MakePicture(std::move(bytes));
}

// A month name is tried first, then a number. std::stoi throws on text without a leading number
// and on overflow; the empty catch lets those cases fall through to the same message that 0 or 13
// gets.
int Month(const CommandLine& line) {
  std::string text = line.Required("month");
  if (auto named = MonthFromName(text)) return *named;
  try {
    int month = std::stoi(text);
    if (month >= 1 && month <= 12) return month;
  } catch (const std::exception&) {
  }
  throw UsageError("--month is 1 to 12 or a month name, not \"" + text + "\"");
}

int Year(const CommandLine& line) {
  std::string text = line.Required("year");
  // With exactly four digits std::stoi can neither throw nor overflow, so no try block is needed
  // as in Month.
  if (text.size() == 4 && text.find_first_not_of("0123456789") == std::string::npos) {
    return std::stoi(text);
  }
  throw UsageError("--year wants four digits, not \"" + text + "\"");
}

// A message id as list-messages shows it: a whole number from 1 up, digits only.
long long MessageId(const std::string& text) {
  long long id = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, id);
  // The conditions cover different inputs: "12x" leaves `stop` short of `end`, a number too big
  // for long long sets `error`, and "-5" parses well but fails `id < 1`. from_chars skips no
  // blanks and takes no plus sign, so " 7" and "+7" are refused too.
  if (text.empty() || error != std::errc() || stop != end || id < 1) {
    throw UsageError("--id wants a message id, a whole number from 1 to " +
                     std::to_string(std::numeric_limits<long long>::max()) + ", not \"" + text + "\"");
  }
  return id;
}

// Why a text page cannot be published as it is, if it cannot: the app shows it as UTF-8 text,
// whole, in one reply.
std::optional<std::string> TextPageProblem(std::string_view text) {
  // The cheap length test comes first, so an oversized text is refused without being scanned. A
  // text of exactly 65536 bytes still passes.
  if (text.size() > kTextPageMaxBytes) {
    return "a text page has at most " + std::to_string(kTextPageMaxBytes) + " bytes, not " +
           std::to_string(text.size());
  }
  if (!IsValidUtf8(text)) return std::string("a text page is UTF-8 text, and this is not");
  // A NUL byte is valid UTF-8, so the test above lets it through and it needs a check of its own.
  if (text.find('\0') != std::string_view::npos) return std::string("a text page holds no NUL bytes");
  return std::nullopt;
}

// Formats Unix seconds as UTC whatever the machine's time zone; 0 becomes 1970-01-01T00:00:00Z. A
// four-digit year takes 20 characters and the terminator, well inside the buffer.
std::string UtcTime(std::int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Builds the whole list before returning it, and one malformed row throws, so the caller never
// stores part of a file. Empty text gives an empty list.
std::vector<Pharmacy> ParsePharmacies(const std::string& text) {
  std::vector<Pharmacy> pharmacies;
  std::istringstream lines(text);
  std::string row;
  int number = 0;
  while (std::getline(lines, row)) {
    // Counted before blank rows are skipped, so the number in an error message is the line an
    // editor shows.
    ++number;
    // getline removes only the line feed; without this, a file with Windows line endings would
    // keep a carriage return in its last field, and its blank lines would not count as empty.
    if (!row.empty() && row.back() == '\r') row.pop_back();
    if (row.empty()) continue;
    Pharmacy pharmacy;
    std::size_t start = 0;
    for (int field = 0; field < 4; ++field) {
      std::size_t tab = row.find('\t', start);
      // Fields 0 to 2 must be followed by a tab and field 3 must not; the two sides are equal
      // exactly when that is broken. With three fields, field 2 finds no tab (true == true) and
      // throws; with five, field 3 still finds one (false == false) and throws.
      if ((field < 3) == (tab == std::string::npos)) {
        throw UsageError("line " + std::to_string(number) + " needs exactly four tab-separated fields");
      }
      pharmacy.fields[field] = SanitizeForFieldMarker(
          row.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      // After the last field `tab` is npos and this wraps to 0, which does no harm: the loop ends
      // there and `start` is set anew for the next row.
      start = tab + 1;
    }
    pharmacies.push_back(pharmacy);
  }
  return pharmacies;
}

// Everything send-push is told, checked before anything is stored.
PushSend ReadPushSend(const CommandLine& line, std::int64_t now) {
  PushSend send;
  send.body = line.Required("body");
  if (auto problem = PushBodyProblem(send.body)) throw UsageError("--body: " + *problem);
  if (auto data = line.Option("additional-data")) {
    std::string problem;
    auto normalized = NormalizedAdditionalData(*data, problem);
    if (!normalized) throw UsageError("--additional-data: " + problem);
    send.additionalData = *normalized;
  }
  for (const auto& tag : line.All("tag")) {
    auto equals = tag.find('=');
    // The first equals sign splits the tag, so "a=b=c" is key "a" with value "b=c". "=v", "k" and
    // "k=" are refused by the three tests in turn.
    if (equals == 0 || equals == std::string::npos || equals + 1 == tag.size()) {
      throw UsageError("--tag wants KEY=VALUE with neither empty, not \"" + tag + "\"");
    }
    std::string key = tag.substr(0, equals), value = tag.substr(equals + 1);
    if (key.size() > wire::kPushTagKeyMaxBytes || value.size() > wire::kPushTagValueMaxBytes) {
      throw UsageError("--tag: a key has at most " + std::to_string(wire::kPushTagKeyMaxBytes) +
                       " bytes and a value " + std::to_string(wire::kPushTagValueMaxBytes));
    }
    // A device keeps its tags as UTF-8 text, so other bytes could never match one.
    if (!IsValidUtf8(key) || !IsValidUtf8(value)) throw UsageError("--tag: a key and a value are UTF-8 text");
    send.tags.emplace_back(std::move(key), std::move(value));
  }
  send.appId = line.Option("app-id", wire::kDemoPushAppId);
  if (!wire::IsPushAppId(send.appId)) throw UsageError("--app-id wants a UUID, not \"" + send.appId + "\"");
  // Runs after the UUID check, so only the hex letters A to F can need changing. One id typed in
  // either case ends up as the same string.
  for (char& c : send.appId) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  std::int64_t ttl = kDefaultPushTtlSeconds;
  if (auto text = line.Option("ttl")) {
    // At most nine digits always fit, so std::stoll cannot throw. Anything else, such as "-5",
    // "1h" or an empty value, becomes 0 and is refused by the same range check as a number out of
    // bounds.
    bool digits =
        !text->empty() && text->size() <= 9 && text->find_first_not_of("0123456789") == std::string::npos;
    ttl = digits ? std::stoll(*text) : 0;
    if (ttl < 1 || ttl > kLongestPushTtlSeconds) {
      throw UsageError("--ttl takes a whole number of seconds from 1 to " +
                       std::to_string(kLongestPushTtlSeconds));
    }
  }
  // The lifetime is turned into a fixed moment here: with `now` at 1000 and a ttl of 60, the
  // notification expires at 1060.
  send.expiresAt = now + ttl;
  return send;
}

}  // namespace

// Supplies the real clock; the overload below takes its time from the caller.
int RunAdmin(const std::vector<std::string>& args) { return RunAdmin(args, WallClockSeconds); }

// UsageError is not caught here, so whoever calls this must handle it. `now` is called afresh at
// each use, and two readings within one command may differ.
int RunAdmin(const std::vector<std::string>& args, const UnixClock& now) {
  CommandLine line(args, {"data", "db", "language", "title", "text", "picture", "id", "month", "year", "file",
                          "page", "body", "additional-data", "tag", "app-id", "ttl", "email", "from", "to",
                          "role", "public-address", "config"});
  // Exactly one command word is accepted. None, or a stray second one, prints the usage to the
  // error stream, whereas an explicit "help" prints it to standard output and succeeds.
  if (line.Words().size() != 1) {
    std::cerr << kAdminUsage;
    return 2;
  }
  const std::string& command = line.Words()[0];
  if (command == "help") {
    std::cout << kAdminUsage;
    return 0;
  }
  // Handled before the settings are read and the storage is opened, because this command is given
  // its databases through options of its own.
  if (command == "migrate-storage") return RunMigrateStorage(line);
  // Checked before the database is opened: a refused notification leaves no trace.
  std::optional<PushSend> push;
  if (command == "send-push") push = ReadPushSend(line, now());
  // The service's own settings (its configuration file and KIVORA_… variables) stand in for a flag
  // left out, so that an operator on the server works on the data and database the service uses.
  std::vector<std::string> configArgs;
  if (auto config = line.Option("config")) configArgs = {"--config", *config};
  const ServeSettings service(configArgs);
  // The order of precedence is the flag, then the service's setting, then the fallback.
  auto setting = [&](const std::string& name, const std::string& fallback) {
    return line.Option(name).value_or(service.Option(name, fallback));
  };
  auto storage = OpenStorage(setting("db", ""), setting("data", kDefaultDataFolder));

  if (command == "add-message") {
    std::string language = Language(line);
    // The arguments are all evaluated before AddMessage runs, so an unreadable file or a picture
    // that is not a JPEG throws before anything is stored.
    auto message = storage->Content().AddMessage(language, SanitizeForMessageMarker(line.Required("title")),
                                       SanitizeForMessageMarker(line.Required("text")),
                                       ReadPicture(line.Required("picture")));
    std::cout << "added message " << message.id << " (" << language << "), picture " << message.pictureName
              << ".jpg\n";
  } else if (command == "list-messages") {
    // Without --language an empty string is passed on; a language that is given must still be one
    // of the two accepted.
    std::string language = line.Option("language") ? Language(line) : "";
    for (const auto& message : storage->Content().ListMessages(language)) {
      std::cout << message.id << "\t" << message.language << "\t" << message.pictureName << ".jpg\t"
                << message.title << "\n";
    }
  } else if (command == "remove-message") {
    const long long id = MessageId(line.Required("id"));
    if (!storage->Content().RemoveMessage(id)) {
      std::cerr << "no message " << id << "\n";
      return 1;
    }
    std::cout << "removed message " << id << "\n";
  } else if (command == "set-pharmacies") {
    int month = Month(line), year = Year(line);
    // Reading and parsing finish before SetPharmacies is called, so a bad row leaves the stored
    // month as it was.
    auto pharmacies = ParsePharmacies(ReadAll(line.Required("file")));
    storage->Content().SetPharmacies(year, month, pharmacies);
    std::cout << "set " << pharmacies.size() << " pharmacies for " << MonthName(month) << " " << year << "\n";
  } else if (command == "list-pharmacies") {
    for (const auto& pharmacy : storage->Content().ListPharmacies(Year(line), Month(line))) {
      std::cout << pharmacy.fields[0] << "\t" << pharmacy.fields[1] << "\t" << pharmacy.fields[2] << "\t"
                << pharmacy.fields[3] << "\n";
    }
  } else if (command == "set-text") {
    std::string page = line.Required("page");
    if (page != "general" && page != "privacy") throw UsageError("--page is general or privacy");
    std::string language = Language(line);
    // --text wins when both options are given, and the file is then not read.
    std::string text = line.Option("text") ? *line.Option("text") : ReadAll(line.Required("file"));
    if (auto problem = TextPageProblem(text)) throw UsageError(*problem);
    // `page` can only be one of two words after the check above, so the else case here means
    // privacy.
    storage->Content().SetText(page == "general" ? TextPage::GeneralInfo : TextPage::Privacy, language, text);
    std::cout << "set the " << page << " text in " << language << " (" << text.size() << " bytes)\n";
  } else if (command == "set-menu-picture") {
    storage->Pictures().Put(PictureFolder::Menu, kMenuPictureName, ReadPicture(line.Required("picture")));
    std::cout << "set the menu picture\n";
  } else if (command == "send-push") {
    // `push` was filled above under the same command name, so it holds a value here. Its expiry
    // counts from that earlier clock reading, not from this one.
    std::size_t devices = storage->Push().Queue(*push, now());
    std::cout << "queued the notification for " << devices << (devices == 1 ? " device" : " devices") << "\n";
  } else if (command == "list-sessions" || command == "revoke-sessions") {
    std::string email = line.Required("email");
    // Checked first so that a mistyped address ends with exit code 1 instead of looking like a
    // patient without sessions.
    if (!storage->Accounts().Find(email)) {
      std::cerr << "no account " << email << "\n";
      return 1;
    }
    if (command == "revoke-sessions") {
      std::cout << "revoked " << storage->Sessions().Revoke(email) << " sessions of " << email << "\n";
    } else {
      // Neither the token nor its hash is shown: the id is enough to tell the devices apart.
      for (const auto& session : storage->Sessions().List(email)) {
        std::cout << session.id << "\tcreated " << UtcTime(session.createdAt) << "\tlast used "
                  << UtcTime(session.lastUsedAt) << "\n";
      }
    }
  } else if (command == "add-staff") {
    const std::string email = line.Required("email");
    if (!IsAcceptableEmail(email) || !IsPlainMailbox(email) || email.size() > 254) {
      throw UsageError("--email wants one plain mailbox");
    }
    auto role = StaffRoleFromName(line.Option("role", "editor"));
    if (!role) throw UsageError("--role is editor or admin");
    // Default-constructed settings serve as the last fallback for the address and the sender, and
    // they alone determine how long the link lasts, since no option is read for that.
    const ServerSettings defaults;
    std::string publicAddress = setting("public-address", defaults.console.publicAddress);
    // Checked before InviteStaff, so an unusable address creates no account and issues no link.
    if (auto problem = console::PublicAddressProblem(publicAddress)) throw UsageError("--public-address: " + *problem);
    auto invitation = console::InviteStaff(*storage, email, *role, publicAddress,
                                           setting("mail-from", defaults.mailFrom), now(),
                                           defaults.console.setUpLinkSeconds);
    // The audit entry records the address, the role and the fact that a link was issued, but not
    // the link itself.
    storage->Staff().Audit("admin command", "staff invited",
                           email + " (" + StaffRoleName(*role) + "), set-up link issued", now());
    // The outbox lies in the data folder chosen by the same setting that OpenStorage was given, so
    // --data moves both together.
    OutboxMailer outbox(std::filesystem::path(setting("data", kDefaultDataFolder)) / "outbox");
    std::cout << "staff account " << invitation.member.email << " (" << StaffRoleName(*role)
              << "): set-up link mailed to " << outbox.Send(invitation.mail) << "\n";
  } else if (command == "remove-staff") {
    const std::string email = line.Required("email");
    // A failed removal returns here, so the audit entry below is written only for an account that
    // was really removed.
    if (!storage->Staff().Remove(email)) {
      std::cerr << "no staff account " << email << "\n";
      return 1;
    }
    storage->Staff().Audit("admin command", "staff removed", email, now());
    std::cout << "removed the staff account " << email << " and its sessions\n";
  } else if (command == "list-staff") {
    for (const auto& member : storage->Staff().List()) {
      std::cout << member.email << "\t" << StaffRoleName(member.role) << "\t"
                << (member.passwordSet ? "password set" : "not set up") << "\n";
    }
  } else {
    // Reached when no branch matched the word; the usage follows the message so the operator sees
    // the valid names.
    std::cerr << "unknown admin command \"" << command << "\"\n" << kAdminUsage;
    return 2;
  }
  return 0;
}

}  // namespace kivora::server
