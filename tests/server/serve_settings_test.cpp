// Where serve's settings come from: the command line over the environment over the
// configuration file over the defaults, every value checked where it was given, and secrets
// never shown. server/README.md's table of keys is held to the option table here.

#include "server/commands.hpp"
#include "server/config_file.hpp"
#include "server/serve_settings.hpp"
#include "server/server_context.hpp"
#include "server/storage/storage_factory.hpp"

#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace kivora::server {
namespace {

using Environment = std::map<std::string, std::string>;
using Source = SettingOrigin::Source;

EnvironmentLookup LookIn(const Environment& environment) {
  return [environment](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

// A configuration file in a folder of its own, removed with it.
class ConfigFixture {
 public:
  explicit ConfigFixture(const std::string& text) : path_(folder_.Path() / "kivora.conf") {
    std::ofstream(path_) << text;
  }
  std::string Path() const { return path_.string(); }

 private:
  support::ScratchFolder folder_{"config"};
  std::filesystem::path path_;
};

TEST(ServeSettingsTest, AFlagBeatsTheEnvironmentWhichBeatsTheFileWhichBeatsTheDefault) {
  struct Case {
    const char* what;
    std::string file;
    Environment environment;
    std::vector<std::string> flags;
    std::string option;
    std::vector<std::string> values;
    Source source;
    bool configNamedByEnvironment = false;
  };
  const std::vector<Case> cases = {
      {"nothing set", "", {}, {}, "workers", {}, Source::Default},
      {"the file alone", "# threads\nworkers = 12\n", {}, {}, "workers", {"12"}, Source::File},
      {"the environment over the file",
       "workers = 12\n",
       {{"KIVORA_WORKERS", "13"}},
       {},
       "workers",
       {"13"},
       Source::Environment},
      {"a flag over both",
       "workers = 12\n",
       {{"KIVORA_WORKERS", "13"}},
       {"--workers", "14"},
       "workers",
       {"14"},
       Source::Flag},
      {"a flag written with '='", "", {}, {"--workers=15"}, "workers", {"15"}, Source::Flag},
      {"an empty variable counts as unset",
       "workers = 12\n",
       {{"KIVORA_WORKERS", ""}},
       {},
       "workers",
       {"12"},
       Source::File},
      {"another option's source is its own",
       "workers = 12\n",
       {{"KIVORA_WORKERS", "13"}},
       {},
       "db-pool",
       {},
       Source::Default},
      {"KIVORA_DB names the database as before",
       "db = sqlite:/srv/file.sqlite3\n",
       {{"KIVORA_DB", "postgresql://kivora@127.0.0.1:5432/kivora"}},
       {},
       "db",
       {"postgresql://kivora@127.0.0.1:5432/kivora"},
       Source::Environment},
      {"repeated lines of the file",
       "trusted-proxy = 10.0.0.1\ntrusted-proxy = 10.1.0.0/16\n",
       {},
       {},
       "trusted-proxy",
       {"10.0.0.1", "10.1.0.0/16"},
       Source::File},
      {"a list in the environment replaces the file's",
       "trusted-proxy = 10.0.0.1\n",
       {{"KIVORA_TRUSTED_PROXY", "10.0.0.2, 10.0.0.3"}},
       {},
       "trusted-proxy",
       {"10.0.0.2", "10.0.0.3"},
       Source::Environment},
      {"repeated flags replace the environment's list",
       "",
       {{"KIVORA_TRUSTED_PROXY", "10.0.0.2"}},
       {"--trusted-proxy", "::1", "--trusted-proxy", "10.0.0.9"},
       "trusted-proxy",
       {"::1", "10.0.0.9"},
       Source::Flag},
      {"a switch written yes in the file",
       "allow-anonymous-personal-requests = yes\n",
       {},
       {},
       "allow-anonymous-personal-requests",
       {"true"},
       Source::File},
      {"a switch turned off by the environment",
       "allow-anonymous-personal-requests = on\n",
       {{"KIVORA_ALLOW_ANONYMOUS_PERSONAL_REQUESTS", "off"}},
       {},
       "allow-anonymous-personal-requests",
       {"false"},
       Source::Environment},
      {"a switch flag over the environment",
       "",
       {{"KIVORA_ALLOW_ANONYMOUS_PERSONAL_REQUESTS", "false"}},
       {"--allow-anonymous-personal-requests"},
       "allow-anonymous-personal-requests",
       {"true"},
       Source::Flag},
      {"the file named by KIVORA_CONFIG", "workers = 21\n", {}, {}, "workers", {"21"}, Source::File, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigFixture file(c.file);
    Environment environment = c.environment;
    std::vector<std::string> args = c.flags;
    if (c.configNamedByEnvironment) {
      environment["KIVORA_CONFIG"] = file.Path();
    } else {
      args.insert(args.begin(), {"--config", file.Path()});
    }
    ServeSettings settings(args, LookIn(environment));
    EXPECT_EQ(settings.Of(c.option).values, c.values);
    EXPECT_EQ(settings.Of(c.option).origin.source, c.source);
    EXPECT_EQ(settings.ConfigFile().string(), file.Path());
  }
}

TEST(ServeSettingsTest, TheConfigFlagBeatsKivoraConfigAndOnlyTheDefaultFileMayBeMissing) {
  ConfigFixture chosen("workers = 3\n");
  ConfigFixture other("workers = 4\n");
  ServeSettings settings({"--config", chosen.Path()}, LookIn({{"KIVORA_CONFIG", other.Path()}}));
  EXPECT_EQ(settings.Option("workers"), "3");
  EXPECT_EQ(settings.Of("workers").origin.where, chosen.Path() + ":1");

  support::ScratchFolder empty("config");
  const std::string missing = (empty.Path() / "absent.conf").string();
  for (const auto& args : {std::vector<std::string>{"--config", missing}, std::vector<std::string>{}}) {
    Environment environment;
    if (args.empty()) environment["KIVORA_CONFIG"] = missing;
    try {
      ServeSettings named(args, LookIn(environment));
      ADD_FAILURE() << "a named file that is not there was taken for none";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
  }
}

TEST(ServeSettingsTest, AnUnknownKeyOrABadValueIsRefusedWithWhereItWasGiven) {
  struct Case {
    const char* what;
    std::string file;
    Environment environment;
    std::vector<std::string> flags;
    std::string expected;  // after the file's path when it starts with ':'
    std::string hidden = "";
  };
  const std::vector<Case> cases = {
      {"an unknown key, with its line",
       "workers = 4\n\n# next\nmax-conections = 10\n",
       {},
       {},
       ":4: unknown key \"max-conections\""},
      {"a command line spelling as a key", "--workers = 4\n", {}, {}, ":1: unknown key \"--workers\""},
      {"a key with capitals", "Workers = 4\n", {}, {}, ":1: \"Workers\" is not a key"},
      {"the config key itself", "config = /etc/other.conf\n", {}, {}, ":1: unknown key \"config\""},
      {"a number that is not one",
       "# threads\nworkers = many\n",
       {},
       {},
       ":2: workers takes a whole number from 1 to 1024, got \"many\""},
      {"a number out of range",
       "db-pool = 1001\n",
       {},
       {},
       ":1: db-pool takes a whole number from 1 to 1000"},
      {"a bad listen address", "listen = localhost\n", {}, {}, ":1: listen wants HOST:PORT"},
      {"a bad switch",
       "allow-anonymous-personal-requests = maybe\n",
       {},
       {},
       ":1: allow-anonymous-personal-requests wants true or false"},
      {"a bad proxy network",
       "trusted-proxy = 10.0.0.0/40\n",
       {},
       {},
       ":1: trusted-proxy wants an IPv4 or IPv6"},
      {"an app id that is no UUID", "push-app-id = demo\n", {}, {}, ":1: push-app-id wants a UUID"},
      {"an empty value", "mail-from =\n", {}, {}, ":1: mail-from wants a value"},
      {"a key set twice", "workers = 2\nworkers = 3\n", {}, {}, ":2: workers is set twice (first on line 1)"},
      {"a line without '='", "workers 4\n", {}, {}, ":1: wants key = value"},
      {"a quote left open", "mail-from = \"Lab <lab@example.org>\n", {}, {}, ":1: no closing quote"},
      {"text after the closing quote",
       "mail-from = \"Lab\" <lab@example.org>\n",
       {},
       {},
       ":1: text after the closing quote"},
      {"a database password in a refused value",
       "db = mysql://kivora:hunter2@db/kivora\n",
       {},
       {},
       ":1: db wants sqlite:PATH or postgresql://",
       "hunter2"},
      {"a bad value in the environment",
       "",
       {{"KIVORA_WORKERS", "0"}},
       {},
       "KIVORA_WORKERS takes a whole number from 1 to 1024"},
      {"a bad value in a flag", "", {}, {"--listen", "nowhere"}, "--listen wants HOST:PORT"},
      {"a relay password in a refused flag",
       "",
       {},
       {"--smtp", "ftp://mailer:hunter2@relay"},
       "--smtp wants smtp://",
       "hunter2"},
      {"a bad value in another option's variable",
       "workers = 4\n",
       {{"KIVORA_DB_POOL", "none"}},
       {},
       "KIVORA_DB_POOL takes a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigFixture file(c.file);
    std::vector<std::string> args = {"--config", file.Path()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    std::string expected = c.expected.front() == ':' ? file.Path() + c.expected : c.expected;
    try {
      ServeSettings settings(args, LookIn(c.environment));
      ADD_FAILURE() << "taken";
    } catch (const UsageError& error) {
      std::string message = error.what();
      EXPECT_NE(message.find(expected), std::string::npos) << message;
      if (!c.hidden.empty()) {
        EXPECT_EQ(message.find(c.hidden), std::string::npos) << message;
      }
    }
  }
}

TEST(ServeSettingsTest, AValueIsReadAsWrittenQuotedOrPlain) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mail-from = Lab <lab@example.org>", "Lab <lab@example.org>"},
      {"  workers=4   # four threads", "4"},
      {"mail-from = \"  Lab # 1  \"  # the quotes keep blanks and '#'", "  Lab # 1  "},
      {"mail-from = \"say \\\"hi\\\" \\\\ bye\"", "say \"hi\" \\ bye"},
      {"smtp = smtps://mailer:p#ss@relay:465", "smtps://mailer:p#ss@relay:465"},
      {"workers = 4\r", "4"},
  };
  for (const auto& [line, value] : cases) {
    SCOPED_TRACE(line);
    auto entries = ParseConfigText("# comment\n\n" + line + "\n", "test.conf");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value, value);
    EXPECT_EQ(entries[0].line, 3);
  }
}

TEST(ServeSettingsTest, PasswordsAreMasked) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"postgresql://kivora:s3cret@db.internal:5432/kivora",
       "postgresql://kivora:****@db.internal:5432/kivora"},
      {"postgresql://kivora:p@ss@db/kivora", "postgresql://kivora:****@db/kivora"},
      {"postgresql://kivora@db/kivora?sslmode=require&password=s3cret",
       "postgresql://kivora@db/kivora?sslmode=require&password=****"},
      {"smtps://mailer:p#ss?w@relay:465", "smtps://mailer:****@relay:465"},
      {"smtps://mailer:s3cret@relay", "smtps://mailer:****@relay"},
      {"postgresql://kivora@db:5432/kivora", "postgresql://kivora@db:5432/kivora"},
      {"smtp://relay:25", "smtp://relay:25"},
      {"sqlite:/srv/kivora/kivora.sqlite3", "sqlite:/srv/kivora/kivora.sqlite3"},
  };
  for (const auto& [value, masked] : cases) EXPECT_EQ(MaskedSecret(value), masked) << value;
}

TEST(ServeSettingsTest, TheCheckShowsEachValueWithItsOriginAndNoSecret) {
  ConfigFixture file(
      "smtp = smtps://mailer:relaypass@relay:465\n"
      "trusted-proxy = 10.0.0.1\n"
      "# between\n"
      "trusted-proxy = 10.0.0.2\n");
  ServeSettings settings({"--config", file.Path(), "--workers", "6"},
                         LookIn({{"KIVORA_DB", "postgresql://kivora:dbpass@db/kivora"}}));
  const std::string text = DescribeSettings(settings);
  for (const std::string& expected : std::vector<std::string>{
           "postgresql://kivora:****@db/kivora  (env KIVORA_DB)",
           "smtps://mailer:****@relay:465  (file " + file.Path() + ":1)",
           "= 10.0.0.1  (file " + file.Path() + ":2)", "= 10.0.0.2  (file " + file.Path() + ":4)",
           "= 6  (flag --workers)", "= 127.0.0.1:8080  (default)"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
  EXPECT_EQ(text.find("dbpass"), std::string::npos) << text;
  EXPECT_EQ(text.find("relaypass"), std::string::npos) << text;
  // Every option has a line, so an option added to the table is shown without more work.
  for (const auto& option : ServeOptions()) {
    EXPECT_NE(text.find("\n" + option.name + " "), std::string::npos) << option.name;
  }
}

// `config check` and the README show the table's defaults: they must be what serve runs with.
TEST(ServeSettingsTest, TheDefaultsShownAreTheOnesServeRunsWith) {
  const ServerSettings settings;
  const auto number = [](auto value) { return std::to_string(value); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"data", kDefaultDataFolder},
      {"db-pool", number(StorageOptions{}.poolSize)},
      {"mail-from", settings.mailFrom},
      {"max-connections", number(settings.http.maxConnections)},
      {"max-per-address", number(settings.http.maxConnectionsPerAddress)},
      {"workers", number(settings.http.workerThreads)},
      {"picture-threads", number(settings.http.pictureThreads)},
      {"body-memory-mib", number(settings.http.maxBodyBytesInFlight >> 20)},
      {"uploads-per-minute", number(settings.uploads.perAccountPerMinute)},
      {"push-app-id", settings.push.appIds.at(0)},
      {"session-idle-days", number(settings.sessions.idleSeconds / (24 * 60 * 60))},
      {"allow-anonymous-personal-requests",
       settings.sessions.allowAnonymousPersonalRequests ? "true" : "false"},
      {"registrations-per-client", number(settings.registrations.perClient)},
      {"registrations-per-hour", number(settings.registrations.total)},
      {"push-registrations-per-hour", number(settings.push.registrations.registrationsInAll)},
  };
  for (const auto& [name, value] : cases) {
    const ServeOption* option = FindServeOption(name);
    ASSERT_NE(option, nullptr) << name;
    EXPECT_EQ(option->fallback, value) << name;
  }
}

// server/README.md's table of keys, as the option table writes it.
std::string KeyTable() {
  std::string table = "| Key | Environment | Default | Meaning |\n|---|---|---|---|\n";
  for (const auto& option : ServeOptions()) {
    table += "| `" + option.name + "` | `" + EnvironmentVariableOf(option.name) + "` | " + option.fallback +
             " | " + option.meaning + " |\n";
  }
  return table;
}

TEST(ServeSettingsTest, TheReadmeListsEveryKeyAsTheOptionTableHasItAndItsExampleIsTaken) {
  std::ifstream file(KIVORA_SERVER_README);
  ASSERT_TRUE(file) << KIVORA_SERVER_README;
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find(KeyTable()), std::string::npos)
      << "server/README.md's table of configuration keys differs from ServeOptions(); it should read:\n"
      << KeyTable();

  // Its example file is one serve takes.
  const std::string start = "# /etc/kivora-server.conf\n";
  auto example = text.str().find(start);
  ASSERT_NE(example, std::string::npos);
  auto end = text.str().find("```", example);
  ConfigFixture exampleFile(text.str().substr(example, end - example));
  ServeSettings settings({"--config", exampleFile.Path()}, LookIn({}));
  EXPECT_EQ(settings.Of("listen").origin.source, Source::File);
}

}  // namespace
}  // namespace kivora::server
