/*
 * Runs the real migration command against SQLite files and fresh PostgreSQL databases, then checks
 * its exit status, its output and what the databases hold. One test fills a source through a
 * running server, moves it and replays the same requests on the target. Another moves a file cut
 * back to an old schema, and the last goes through a table of refusals. The helpers turn the
 * command's text output and a database's row counts into maps that the tests compare.
 */
#include "test_server.hpp"

#include "server/commands.hpp"
#include "server/pg/connection.hpp"
#include "server/pg/pg_storage.hpp"
#include "server/picture_cache.hpp"
#include "server/sqlite/sqlite_storage.hpp"
#include "server/wire_format.hpp"
#include "server/storage/storage_migration.hpp"
#include "support/postgres_cluster.hpp"
#include "wire/push.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <ctime>
#include <fstream>
#include <map>

namespace kivora::server::test {
namespace {

constexpr const char* kApp = wire::kDemoPushAppId;

// The status stays -1 unless the command exited by itself; otherwise it is the exit code.
struct CommandRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

// `kivora-server admin migrate-storage ARGUMENTS`, as an operator runs it.
CommandRun Migrate(const std::string& arguments) {
  TempFolder scratch;
  const auto file = scratch.Path() / "output.txt";
  // The shell splits this line into words, so paths and URLs in `arguments` must hold no spaces or
  // characters special to it. Standard error is redirected after standard output so that both land
  // in the same file.
  const std::string command = std::string(KIVORA_SERVER_BINARY) + " admin migrate-storage " + arguments +
                              " >" + file.string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream output(file, std::ios::binary);
  // A command ended by a signal has no exit code and is reported as -1, which no test expects.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          std::string((std::istreambuf_iterator<char>(output)), {})};
}

// The "TABLE: SOURCE → TARGET" lines of a migration's output.
std::map<std::string, std::pair<std::int64_t, std::int64_t>> Counts(const std::string& output) {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(": ");
    // Without a colon the search gives npos, and npos + 2 would wrap round to 1; starting at the
    // line's end gives an empty string instead, and the line is skipped.
    std::istringstream numbers(line.substr(colon == std::string::npos ? line.size() : colon + 2));
    std::int64_t source = 0, target = 0;
    std::string arrow;
    // The numbers and the arrow are read as words separated by spaces: "accounts: 1 → 1" becomes
    // accounts → {1, 1}. Other lines fail one of these checks and are left out.
    if (colon != std::string::npos && numbers >> source >> arrow >> target && arrow == "→") {
      counts[line.substr(0, colon)] = {source, target};
    }
  }
  return counts;
}

// Every table in the database's schema with its row count: what "changes nothing" compares.
std::map<std::string, std::int64_t> TableRows(const std::string& url) {
  pg::Connection connection(url);
  // Reads the names from the catalog rather than from a fixed list, so a table a migration adds
  // shows up as a difference. A database without the schema gives an empty map.
  auto tables = connection.Run(
      "SELECT table_name::text FROM information_schema.tables WHERE table_schema = current_schema()");
  std::map<std::string, std::int64_t> rows;
  for (int i = 0; i < tables.Rows(); ++i) {
    const std::string count = "SELECT COUNT(*) FROM " + connection.QuoteIdentifier(tables.Text(i, 0));
    rows[tables.Text(i, 0)] = connection.Run(count.c_str()).Int(0, 0);
  }
  return rows;
}

// A relay that takes nothing, so a code mail stays in the queue.
class RefusingMailer final : public Mailer {
 public:
  std::string Send(const MailMessage&) override { throw std::runtime_error("the relay is down"); }
};

// One request to replay; the name only labels failures. Empty fields select a GET, so a post here
// needs at least one field.
struct Request {
  const char* name;
  std::string path;
  Fields fields;  // none: a GET
};

Reply Send(TestClient& client, const Request& request) {
  return request.fields.empty() ? client.Get(request.path) : client.PostForm(request.path, request.fields);
}

// Fills every table the migration knows, records the answers of a server on SQLite, moves the data
// and expects the same answers from a server on PostgreSQL. It then checks that new ids start
// above every id issued before, and that a second run is refused because the target now holds
// rows.
TEST(StorageMigrationTest, EveryTableMovesAndTheServerAnswersTheSameOnPostgres) {
  TempFolder work;
  const auto sqliteFolder = work.Path() / "sqlite";
  const std::string sqliteDb = "sqlite:" + (sqliteFolder / "kivora.sqlite3").string();
  ASSERT_EQ(RunSeedDemo({"--data", sqliteFolder.string(), "--db", sqliteDb}), 0);

  const std::string ana = "Ana.Martis@Orvanta.example";
  // Taken once and used for both servers, so that the month asked for and the times given to the
  // push queue don't shift between the two halves.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A day ahead, so that notifications queued before the move have not expired when they are taken
  // after it.
  const std::int64_t later = now + 24 * 60 * 60;
  // Replayed in this order on both servers: the replies are paired by index, and the profile must
  // stay first because its reply is read again below for the account's id.
  const std::vector<Request> requests = {
      {"profile", "/backend/GetProfile.php", {{"IdEmail", ana}}},
      {"photo", "/backend/Images/Profile/" + ana + ".jpg", {}},
      {"English inbox", "/backend/Messages.php", {{"Language", "English"}}},
      {"Papiamentu inbox", "/backend/Messages.php", {{"Language", "Papiamentu"}}},
      {"favourite", "/backend/GetFavorites.php", {{"Language", "English"}, {"IdFavorite", "3"}}},
      {"pharmacies",
       "/backend/NewBotika.php",
       {{"Month", MonthName(local.tm_mon + 1)}, {"Year", std::to_string(local.tm_year + 1900)}}},
      {"general information", "/backend/GetGeneralInfo.php", {{"Language", "Papiamentu"}}},
      {"privacy", "/backend/GetPrivacy.php", {{"Language", "English"}}},
      {"message picture", "/backend/Images/Messages/message-2.jpg", {}},
      {"menu picture", "/backend/Images/Menu/imagemenu.jpg", {}},
  };

  std::vector<Reply> before;
  std::string session, englishDevice, otherDevice;
  std::int64_t removedMessage = 0, acknowledged = 0;
  {
    // This server lives only within the block, so it is gone before the command opens its
    // database.
    TestServerOptions options;
    options.dataFolder = sqliteFolder;
    // Ignores the mailer it is handed and puts one that throws in its place, which keeps a mail in
    // the queue to be migrated.
    options.mailer = [](Mailer&) { return std::make_unique<RefusingMailer>(); };
    TestServer server(std::move(options));
    TestClient client = server.Client();
    ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(ana)).body, "User registered");
    session = client.Session();
    ASSERT_EQ(client.UploadPhoto(ana + ".jpg", SampleJpeg(3)).body, "Image uploaded");
    ASSERT_EQ(
        client.PostForm("/backend/UpdateFavorites.php", {{"IdEmail", ana}, {"NewFavorites", "3,5,"}}).body,
        "Edicion Exitosa");
    ASSERT_EQ(client.PostForm("/backend/UpdateDelete.php", {{"IdEmail", ana}, {"NewDelete", "7,"}}).body,
              "Edicion Exitosa");
    // Its mail stays queued, the relay being down.
    ASSERT_EQ(client.PostForm("/backend/SendCode.php", {{"Email", ana}}).body, "Email sent");
    // A check of an address without codes counts against the client all the same.
    ASSERT_EQ(client.PostForm("/backend/CheckCode.php", {{"Email", "nobody@orvanta.example"}, {"Code", "1"}}).body,
              "Don't correct!");

    // Two devices register but only the first gets a language tag, so a notification for English
    // must reach one and an untargeted one both.
    englishDevice = client.PostForm("/push/register", {{"app_id", kApp}}).body;
    otherDevice = client.PostForm("/push/register", {{"app_id", kApp}}).body;
    ASSERT_EQ(englishDevice.size(), 32u) << englishDevice;
    ASSERT_EQ(
        client
            .PostForm(
                "/push/tags",
                {{"app_id", kApp}, {"device_id", englishDevice}, {"key", "language"}, {"value", "English"}})
            .body,
        "OK");
    Storage& store = server.Store();
    // The result is the number of devices the notification is queued for: 2 with no tag asked for,
    // 1 with the language tag.
    ASSERT_EQ(store.Push().Queue({kApp, "For everyone", "", {}, later}, now), 2u);
    ASSERT_EQ(store.Push().Queue(
                  {kApp, "In English", "{\"screen\":\"inbox\"}", {{"language", "English"}}, later}, now),
              1u);
    // The English device takes both; the newest notification goes with its one delivery, so
    // the highest id issued is no longer stored.
    auto taken = store.Push().Take(kApp, englishDevice, 0, now, 50);
    ASSERT_TRUE(taken && taken->size() == 2u);
    acknowledged = taken->back().id;
    // Passing the last id seen acknowledges everything up to it, so nothing is left for this
    // device. The other device has taken nothing and keeps its delivery of the first notification.
    ASSERT_EQ(store.Push().Take(kApp, englishDevice, acknowledged, now, 50)->size(), 0u);
    // Likewise the newest message.
    removedMessage = store.Content().ListMessages("").front().id;
    ASSERT_TRUE(store.Content().RemoveMessage(removedMessage));
    // A staff member signed in to the console with a link still open, a failed sign-in, the log.
    auto member = store.Staff().Invite("staff@orvanta.example", StaffRole::Admin, std::vector<unsigned char>(32, 7),
                                       now + 3600, now);
    // These rows are never read back here; they are there because the check after the move fails
    // for any table with no row to copy.
    ASSERT_TRUE(store.Staff().StartSession(member.id, std::vector<unsigned char>(32, 9), "form", now, 0));
    store.Staff().RecordFailure("staff@orvanta.example", "127.0.0.9", now, 0);
    store.Staff().Audit("staff@orvanta.example", "text set", "privacy in English", now);

    // Recorded after all the writes, so that the replies reflect exactly the data that gets moved.
    for (const auto& request : requests) {
      before.push_back(Send(client, request));
      // Without these two checks, a request that fails the same way on both servers would pass as
      // equal.
      EXPECT_EQ(before.back().status, 200) << request.name;
      EXPECT_FALSE(before.back().body.empty()) << request.name;
    }
  }

  const std::string url = support::SharedPostgresCluster().CreateDatabase();
  // Names the source by its data folder; the second run below uses `--from` with the database
  // itself, so both forms are exercised.
  const CommandRun moved = Migrate("--data " + sqliteFolder.string() + " --to " + url);
  ASSERT_EQ(moved.status, 0) << moved.output;
  const auto counts = Counts(moved.output);
  for (const auto& table : MigratedTables()) {
    auto count = counts.find(table.name);
    ASSERT_NE(count, counts.end()) << table.name << " is not reported:\n" << moved.output;
    // Equal counts of 0 and 0 would prove nothing about a table, so a newly migrated table must
    // also be given a row in the set-up above.
    EXPECT_GT(count->second.first, 0) << table.name << " had no row to copy";
    EXPECT_EQ(count->second.first, count->second.second) << table.name;
  }
  EXPECT_EQ(moved.output.find(session), std::string::npos) << "the output shows a session token";

  // A new data folder, so the answers, pictures included, can't come from files left in the first
  // server's folder.
  TempFolder postgresFolder;
  TestServerOptions options;
  options.dataFolder = postgresFolder.Path();
  options.database = url;
  TestServer server(std::move(options));
  TestClient client = server.Client();
  // There is no new sign-in: the old token works only if the session row was moved along with its
  // account.
  client.UseSession(session);  // the patient's device, signed in before the move
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].name);
    const Reply after = Send(client, requests[i]);
    EXPECT_EQ(after.status, before[i].status);
    EXPECT_EQ(after.body, before[i].body);
    // A missing ETag counts as an empty string, so a tag that only one of the servers sends is a
    // mismatch too.
    EXPECT_EQ(after.headers.count("ETag") ? after.headers.find("ETag")->second : "",
              before[i].headers.count("ETag") ? before[i].headers.find("ETag")->second : "");
  }

  // New rows get ids that none before them had, deleted ones included: a removed message's
  // id stays unused, and a device that acknowledged up to an id gets what is queued now.
  TestClient newcomer = server.Client();
  ASSERT_EQ(newcomer.PostForm("/backend/Register.php", Registration("new@orvanta.example")).body,
            "User registered");
  const auto newProfile = SplitKeepEmpty(
      newcomer.PostForm("/backend/GetProfile.php", {{"IdEmail", "new@orvanta.example"}}).body, ";");
  const auto anaProfile = SplitKeepEmpty(before[0].body, ";");
  ASSERT_GT(newProfile.size(), 1u);
  // The first field of a profile is the account's id, compared as a number because as text "10"
  // would sort before "9".
  EXPECT_GT(std::stoll(newProfile[0]), std::stoll(anaProfile[0]));
  EXPECT_GT(server.Store().Content().AddMessage("English", "New", "text", MakePicture(SampleJpeg(4))).id,
            removedMessage);
  // One device matches, which also shows that the language tag was moved.
  ASSERT_EQ(server.Store().Push().Queue({kApp, "After the move", "", {{"language", "English"}}, later}, now),
            1u);
  // Say the first two notifications had ids 1 and 2, and 2 was deleted once acknowledged. If the
  // target went on from the highest id stored, the new one would be 2 again and this device,
  // having acknowledged 2, would never get it.
  auto pending = server.Store().Push().Take(kApp, englishDevice, acknowledged, now, 50);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().body, "After the move");
  // This is the notification for everyone, queued before the move; the later one is for English
  // devices, and this device has no tag.
  EXPECT_EQ(server.Store().Push().Take(kApp, otherDevice, 0, now, 50)->size(), 1u)
      << "its pending one moved too";

  // Taken after the new rows were added, so the refused run is compared with the target as it
  // stands now.
  const auto rows = TableRows(url);
  const CommandRun again = Migrate("--from " + sqliteDb + " --to " + url);
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_NE(again.output.find("already holds rows (in accounts, "), std::string::npos) << again.output;
  EXPECT_EQ(TableRows(url), rows) << "a refused migration changed the target";
}

// A version 2 file: the push service's tables and the sessions not there yet, nor the
// case-folded key of the accounts, nor the counts and columns of version 6, as version 2 shipped it.
void MakeVersionTwo(const std::filesystem::path& file) {
  // Creates a file with the current schema and closes it at the end of the statement, before the
  // SQL below takes it apart.
  SqliteStorage{file, 1};
  // The order matters: SQLite refuses to drop a column that an index still uses, so each index
  // goes before its column. Setting user_version makes the file pass for version 2. The rows come
  // last, when the later columns are gone, and use mixed case so that the upgrade has a key to
  // fold. A schema change that adds tables or columns must be undone here as well.
  ExecSqlite(
      file,
      "DROP TABLE audit_log; DROP TABLE staff_sign_in_failures; DROP TABLE staff_sessions; DROP TABLE staff; "
      "DROP TABLE sessions; DROP TABLE push_deliveries; DROP TABLE push_tags; DROP TABLE push_notifications; "
      "DROP TABLE push_devices; DROP TABLE push_registrations; DROP INDEX accounts_by_email_key; "
      "ALTER TABLE accounts DROP COLUMN email_key; DROP TABLE code_guesses; DROP TABLE registrations; "
      "DROP INDEX code_mails_by_client; ALTER TABLE code_mails DROP COLUMN client; "
      "ALTER TABLE login_codes DROP COLUMN binding; ALTER TABLE accounts DROP COLUMN code_signed_in; "
      "PRAGMA user_version=2;"
      "INSERT INTO accounts (email, language, first_name, last_name, phone, agree, creation_date, created_at) "
      "VALUES ('Olga@Orvanta.example', 'Papiamentu', 'Olga', 'Oduber', '5', 'Yes', '2026-01-02', 1);"
      "INSERT INTO pictures VALUES ('profile', 'Olga@Orvanta.example', x'ffd800ff', 'e1', 1);");
}

TEST(StorageMigrationTest, AnOlderSqliteSchemaIsUpgradedFirstAndThenMoved) {
  TempFolder folder;
  MakeVersionTwo(folder.Path() / "kivora.sqlite3");
  const std::string url = support::SharedPostgresCluster().CreateDatabase();
  const CommandRun moved = Migrate("--data " + folder.Path().string() + " --to " + url);
  ASSERT_EQ(moved.status, 0) << moved.output;
  EXPECT_NE(moved.output.find("accounts: 1 → 1\n"), std::string::npos) << moved.output;

  PgStorage storage(url, 1);
  // Asked for in another case than it was stored, so it is found only if the upgrade filled in the
  // folded key that version 2 lacks.
  auto olga = storage.Accounts().Find("olga@orvanta.EXAMPLE");
  ASSERT_TRUE(olga);
  EXPECT_EQ(olga->email, "Olga@Orvanta.example");
  EXPECT_EQ(olga->language, "Papiamentu");
  auto photo = storage.Pictures().Get(PictureFolder::Profile, "olga@orvanta.example");
  ASSERT_TRUE(photo) << "the photo is filed under the account's key";
  // The length is given because the bytes contain a zero, at which a string built from the bare
  // literal would end.
  EXPECT_EQ(photo->bytes, std::string("\xff\xd8\x00\xff", 4));
}

// Each case gets its own source file with one account and its own database, changes one thing, and
// expects a given exit status and message with the target's row counts unchanged.
TEST(StorageMigrationTest, WhatCannotBeMovedWhollyIsRefusedAndTheTargetKeepsWhatItHad) {
  struct Case {
    const char* name;
    const char* sourceSql;  // run on a source of the current schema with one account
    const char* targetSql;  // run on the target once it has the schema; nullptr: left without it
    const char* from;       // {source}: the source file; {target}: the target's URL
    const char* to;
    int status;
    const char* says;
  };
  // In these cases status 2 goes with a URL of the wrong kind and status 1 with a move refused or
  // stopped on account of the databases. The session row names account 999, which does not exist,
  // so the copy fails part way and the rows written before it must be undone.
  const Case cases[] = {
      {"a source column the move does not know", "ALTER TABLE accounts ADD COLUMN nickname TEXT", nullptr,
       "sqlite:{source}", "{target}", 1, "column accounts.nickname (TEXT) is not copied"},
      {"a source table the move does not know", "CREATE TABLE notes (body TEXT)", nullptr, "sqlite:{source}",
       "{target}", 1, "table notes is not copied"},
      {"a target column the move does not know", "", "ALTER TABLE texts ADD COLUMN shown_at BIGINT",
       "sqlite:{source}", "{target}", 1, "column texts.shown_at (bigint) is not copied"},
      {"a target that holds a row", "",
       "INSERT INTO texts (page, language, body) VALUES ('general', 'English', 'Hello')", "sqlite:{source}",
       "{target}", 1, "already holds rows (in texts)"},
      {"a row the target refuses, after others were written",
       "INSERT INTO sessions (account_id, token_hash, created_at, last_used_at) VALUES (999, x'00', 1, 1)",
       "", "sqlite:{source}", "{target}", 1, "copying sessions stopped at row 1"},
      {"a source that is not SQLite", "", nullptr, "{target}", "{target}", 2, "--from wants sqlite:PATH"},
      {"a target that is not PostgreSQL", "", nullptr, "sqlite:{source}", "sqlite:{source}.copy", 2,
       "--to wants postgresql://"},
      {"no database at the source's path", "", nullptr, "sqlite:{source}.missing", "{target}", 1,
       "there is no SQLite database at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto source = folder.Path() / "kivora.sqlite3";
    {
      // The inner block closes the store before the source is altered through a separate
      // connection.
      SqliteStorage storage(source, 1);
      Account account;
      account.email = "bo@orvanta.example";
      ASSERT_TRUE(storage.Accounts().Create(account));
    }
    ExecSqlite(source, c.sourceSql);
    const std::string url = support::SharedPostgresCluster().CreateDatabase();
    // An empty string still creates the schema and then changes nothing in it, while nullptr
    // leaves the database without tables.
    if (c.targetSql) {
      // Opened only to create the schema, and closed again before the next line connects.
      PgStorage{url, 1};
      pg::Connection(url).Exec(c.targetSql);
    }
    // Replaces the first occurrence of each mark and keeps what follows, so
    // "sqlite:{source}.missing" becomes the source's path with ".missing" added.
    auto filledIn = [&](std::string text) {
      const std::pair<std::string, std::string> marks[] = {{"{source}", source.string()}, {"{target}", url}};
      for (const auto& [mark, value] : marks) {
        if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
      }
      return text;
    };
    // For a target without the schema this is empty and must stay so, which means that a refused
    // move may not leave even empty tables behind.
    const auto rows = TableRows(url);

    const CommandRun refused = Migrate("--from " + filledIn(c.from) + " --to " + filledIn(c.to));
    EXPECT_EQ(refused.status, c.status) << refused.output;
    EXPECT_NE(refused.output.find(c.says), std::string::npos) << refused.output;
    // The arrow appears in the lines that report copied rows, so finding one would mean that a
    // failed move claimed success for a table.
    EXPECT_EQ(refused.output.find(" → "), std::string::npos) << "counts of a migration that did not happen";
    EXPECT_EQ(TableRows(url), rows);
    // Opening a SQLite path can create the file, so a refused run must not leave one at either of
    // these paths.
    EXPECT_FALSE(std::filesystem::exists(source.string() + ".copy"));
    EXPECT_FALSE(std::filesystem::exists(source.string() + ".missing"));
  }
}

}  // namespace
}  // namespace kivora::server::test
