/*
 * Runs the server binary's seed-demo and admin commands as separate processes, then reads the
 * result over HTTP or from the command's captured output. Some tests finish the commands before a
 * TestServer opens the same data folder; others run them against the folder of a server that is
 * already up. Exit codes are part of what is checked: 0 for done, 1 for a well-formed request
 * whose target does not exist, and 2 for arguments or settings that cannot be used.
 */
#include "test_server.hpp"

#include "server/jpeg_codec.hpp"
#include "server/wire_format.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <set>

namespace kivora::server::test {
namespace {

// Runs the real binary with its output in a file; returns the exit status.
int RunBinary(const std::string& arguments, const std::filesystem::path& output) {
  // The line goes through the shell unescaped, so callers quote their own values; the refusal
  // cases also rely on this to build raw bytes with printf. Both output streams land in one file,
  // so messages and errors are searched alike.
  std::string command =
      std::string(KIVORA_SERVER_BINARY) + " " + arguments + " >" + output.string() + " 2>&1";
  int status = std::system(command.c_str());
  // A shell that did not exit normally gives -1, which matches none of the exact codes the tests
  // expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// Mean of the per-channel standard deviations: near 0 for a flat colour.
double Spread(const std::vector<std::uint8_t>& rgb) {
  // Each deviation is the root of the mean square less the squared mean. A channel holding 10 and
  // 30 has mean 20 and mean square 500, so the deviation is sqrt(500 - 400) = 10.
  double total = 0;
  for (int channel = 0; channel < 3; ++channel) {
    double sum = 0, squares = 0;
    std::size_t n = 0;
    // The samples are interleaved as R, G, B, so one channel starts at its own offset and steps by
    // three.
    for (std::size_t i = static_cast<std::size_t>(channel); i < rgb.size(); i += 3, ++n) {
      sum += rgb[i];
      squares += double(rgb[i]) * rgb[i];
    }
    double mean = sum / double(n);
    // Rounding can push the variance of a flat channel slightly below zero, and the square root
    // would then be NaN; the clamp keeps it at 0.
    total += std::sqrt(std::max(0.0, squares / double(n) - mean * mean));
  }
  return total / 3;
}

TEST(DemoAndAdminTest, SeedDemoFillsAnEmptyFolderWithEverythingTheAppShows) {
  TempFolder data;
  // The data folder is a subfolder so that the captured output lands beside it, not inside the
  // folder that seeding expects to be empty.
  const auto folder = data.Path() / "data";
  ASSERT_EQ(RunBinary("seed-demo --data " + folder.string() + support::TestDatabaseOption(folder), data.Path() / "seed.txt"), 0)
      << ReadText(data.Path() / "seed.txt");
  EXPECT_NE(ReadText(data.Path() / "seed.txt").find("demo.patient@orvanta.example"), std::string::npos);

  TestServer server(folder);
  TestClient client = server.Client();
  // Shared by both languages, so a picture repeated across them would be noticed too.
  std::set<std::string> etags;
  for (const char* language : {"English", "Papiamentu"}) {
    auto pieces =
        SplitKeepEmpty(client.PostForm("/backend/Messages.php", {{"Language", language}}).body, "*;*");
    // A record is id, title, picture name and text, each followed by the marker. Record i
    // therefore starts at piece 4 * i, with its picture name at 4 * i + 2.
    const std::size_t records = (pieces.size() - 1) / 4;
    EXPECT_GE(records, 6u) << language;
    for (std::size_t i = 0; i < records; ++i) {
      auto picture = client.Get("/backend/Images/Messages/" + pieces[4 * i + 2] + ".jpg");
      ASSERT_EQ(picture.status, 200) << pieces[4 * i + 2];
      auto pixels = DecodeJpeg(picture.body);
      ASSERT_TRUE(pixels) << pieces[4 * i + 2];
      EXPECT_GT(Spread(*pixels), 8.0) << pieces[4 * i + 2] << " looks like a flat colour";
      etags.insert(picture.headers.find("ETag")->second);
      EXPECT_FALSE(pieces[4 * i + 1].empty());
      EXPECT_FALSE(pieces[4 * i + 3].empty());
    }
  }
  // Six or more messages in each of two languages need at least 12 distinct tags; repeated tags
  // would collapse in the set.
  EXPECT_GE(etags.size(), 12u) << "every message has its own picture";

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int year = local.tm_year + 1900, month = local.tm_mon + 1;
  // Covers the current month and the two after it, rolling over the year: starting in November
  // 2030 it asks for 11/2030, 12/2030 and 1/2031.
  for (int step = 0; step < 3; ++step) {
    auto reply = client.PostForm("/backend/NewBotika.php",
                                 {{"Month", MonthName(month)}, {"Year", std::to_string(year)}});
    EXPECT_GE((SplitKeepEmpty(reply.body, ";").size() - 1) / 4, 1u) << MonthName(month) << " " << year;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  for (const char* path : {"/backend/GetGeneralInfo.php", "/backend/GetPrivacy.php"}) {
    std::string english = client.PostForm(path, {{"Language", "English"}}).body;
    std::string papiamentu = client.PostForm(path, {{"Language", "Papiamentu"}}).body;
    EXPECT_FALSE(english.empty()) << path;
    EXPECT_FALSE(papiamentu.empty()) << path;
    EXPECT_NE(english, papiamentu) << path;
  }
  auto menu = client.Get("/backend/Images/Menu/imagemenu.jpg");
  ASSERT_EQ(menu.status, 200);
  EXPECT_TRUE(IsJpeg(menu.body));

  const std::string demo = "demo.patient@orvanta.example";
  EXPECT_EQ(client.PostForm("/backend/SendCode.php", {{"Email", demo}, {"Code", "000000"}}).body,
            "Email sent");
  // The code is taken from the mail the server sent, not from the Code field posted above.
  const std::string code = server.MailedCode(demo);
  ASSERT_EQ(code.size(), 6u);
  ASSERT_EQ(client.PostForm("/backend/CheckCode.php", {{"Code", code}, {"Email", demo}}).body, "Correct!");
  EXPECT_EQ(SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", demo}}).body, ";").size(),
            12u);

  // This runs while the server still has the folder open, and must fail without changing what is
  // stored.
  EXPECT_NE(RunBinary("seed-demo --data " + folder.string() + support::TestDatabaseOption(folder), data.Path() / "again.txt"), 0)
      << "a second seed must not add to a filled folder";
  // The empty language lists the messages of both languages. The count equals the number of
  // distinct pictures seen before the second seed, so nothing was added and no two messages share
  // a picture.
  EXPECT_EQ(server.Store().Content().ListMessages("").size(), etags.size());
}

TEST(DemoAndAdminTest, AdminCommandsPublishWhatTheAppReads) {
  TempFolder data;
  const auto folder = data.Path() / "data";
  const auto jpeg = data.Path() / "picture.jpg";
  const auto notJpeg = data.Path() / "picture.png";
  const auto pharmacies = data.Path() / "march.tsv";
  std::ofstream(jpeg, std::ios::binary) << SampleJpeg(8);
  // The content starts with the PNG signature, so the file is a non-JPEG by its bytes as well as
  // by its extension.
  std::ofstream(notJpeg, std::ios::binary) << "\x89PNG not a jpeg";
  // One pharmacy per line with tab-separated fields. The second name contains a semicolon, the
  // separator of the reply, to show what becomes of it.
  std::ofstream(pharmacies)
      << "Botika Uno\tKaya 1\t555 0001\t1 - 15 Mar\nBotika Dos;Tres\tKaya 2\t555 0002\t16 - 31 Mar\n";
  const auto out = data.Path() / "out.txt";
  const std::string admin = "admin --data " + folder.string() + support::TestDatabaseOption(folder) + " ";

  // The title contains the record marker. The single quotes keep the shell from splitting it or
  // expanding the asterisks.
  ASSERT_EQ(
      RunBinary(
          admin +
              "add-message --language Papiamentu --title 'Bon bini*;*' --text 'Nos ta habri.' --picture " +
              jpeg.string(),
          out),
      0)
      << ReadText(out);
  // The second message added gets id 2, which is the one removed below.
  ASSERT_EQ(
      RunBinary(admin + "add-message --language English --title Gone --text Soon --picture " + jpeg.string(),
                out),
      0);
  // A picture that is not a JPEG and, after it, an unknown language must both be refused without
  // leaving a message; the empty English list at the end confirms it.
  EXPECT_NE(
      RunBinary(admin + "add-message --language English --title Bad --text x --picture " + notJpeg.string(),
                out),
      0);
  EXPECT_NE(
      RunBinary(admin + "add-message --language Klingon --title Bad --text x --picture " + jpeg.string(),
                out),
      0);
  ASSERT_EQ(RunBinary(admin + "list-messages", out), 0);
  EXPECT_NE(ReadText(out).find("Gone"), std::string::npos);
  ASSERT_EQ(RunBinary(admin + "remove-message --id 2", out), 0) << ReadText(out);
  ASSERT_EQ(RunBinary(admin + "set-pharmacies --month march --year 2031 --file " + pharmacies.string(), out),
            0)
      << ReadText(out);
  ASSERT_EQ(
      RunBinary(admin + "set-text --page privacy --language English --text 'We keep your data safe.'", out),
      0);
  ASSERT_EQ(RunBinary(admin + "set-menu-picture --picture " + jpeg.string(), out), 0);

  TestServer server(folder);
  TestClient client = server.Client();
  // The marker inside the title comes back as *,* so the app still counts four fields to a record.
  // The literal is split in two to show where the title ends.
  EXPECT_EQ(client.PostForm("/backend/Messages.php", {{"Language", "Papiamentu"}}).body,
            "1*;*Bon bini*,*"
            "*;*message-1*;*Nos ta habri.*;*");
  EXPECT_EQ(client.PostForm("/backend/Messages.php", {{"Language", "English"}}).body, "");
  EXPECT_EQ(client.Get("/backend/Images/Messages/message-1.jpg").status, 200);
  // Removing a message takes its picture away as well.
  EXPECT_EQ(client.Get("/backend/Images/Messages/message-2.jpg").status, 404);
  // The semicolon in the second name is likewise turned into a comma, which keeps the reply at
  // four fields per pharmacy.
  EXPECT_EQ(client.PostForm("/backend/NewBotika.php", {{"Month", "march"}, {"Year", "2031"}}).body,
            "Botika Uno;Kaya 1;555 0001;1 - 15 Mar;Botika Dos,Tres;Kaya 2;555 0002;16 - 31 Mar;");
  EXPECT_EQ(client.PostForm("/backend/GetPrivacy.php", {{"Language", "English"}}).body,
            "We keep your data safe.");
  EXPECT_EQ(client.Get("/backend/Images/Menu/imagemenu.jpg").body, ReadText(jpeg));
}

// Each refusal says what was wrong and exits 2, and leaves what was published as it was.
TEST(DemoAndAdminTest, AdminRefusesIdsTagsAndTextsItCannotUse) {
  TestServer server;
  int pages = 0;
  auto admin = [&](const std::string& arguments, std::string& output) {
    const auto file = server.Folder() / "admin.txt";
    int status = RunBinary("admin " + arguments + " --data " + server.Folder().string() +
                               support::TestDatabaseOption(server.Folder()),
                           file);
    output = ReadText(file);
    return status;
  };
  // Every call writes a file of its own. The case table below builds all its arguments before any
  // command runs, so a shared file name would leave just the last text for all of them.
  auto withText = [&](const std::string& text) {
    const auto file = server.Folder() / ("page-" + std::to_string(++pages) + ".txt");
    std::ofstream(file, std::ios::binary) << text;
    return "set-text --page privacy --language English --file " + file.string();
  };
  std::string random(3 * 1024 * 1024, '\0');
  // A fixed non-zero seed makes the bytes the same on every run; from zero, these shifts and XORs
  // would yield nothing but zeros.
  std::uint32_t state = 2463534242u;
  for (char& c : random) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    c = static_cast<char>(state);
  }
  std::string output;
  // Publishes a known text first, so that the read after the refusals can show it was not
  // replaced.
  ASSERT_EQ(admin(withText("Kept."), output), 0) << output;

  struct Case {
    std::string arguments;
    std::string reason;  // a part of what the command prints
  };
  // The ids cover overflow of 64 bits, no digits, trailing letters, a sign and an empty value. The
  // shell's printf makes bytes that are not UTF-8: 0xFF cannot occur in it, and 0xC3 needs a
  // following byte. The 3 MiB of random bytes must be refused for size, while their first 4096
  // bytes fit the limit and are refused for encoding.
  const Case cases[] = {
      {"remove-message --id 99999999999999999999", "--id"},
      {"remove-message --id abc", "--id"},
      {"remove-message --id 12abc", "--id"},
      {"remove-message --id -3", "--id"},
      {"remove-message --id ''", "--id"},
      {"send-push --body hi --tag $(printf '\\377')=1", "UTF-8"},
      {"send-push --body hi --tag key=$(printf 'caf\\303')", "UTF-8"},
      {withText(random), "65536"},
      {withText(random.substr(0, 4096)), "UTF-8"},
      {withText("caf\xc3 au lait"), "UTF-8"},
      {withText(std::string(64 * 1024 + 1, 'a')), "65536"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admin(c.arguments, output), 2) << c.arguments.substr(0, 80) << "\n" << output;
    EXPECT_NE(output.find(c.reason), std::string::npos) << c.arguments.substr(0, 80) << "\n" << output;
    // The name of the standard parsing function is what its exception may carry as text, so
    // finding it would mean a raw exception reached the operator instead of a message about --id.
    EXPECT_EQ(output.find("stoll"), std::string::npos) << output;
  }
  TestClient client = server.Client();
  EXPECT_EQ(client.PostForm("/backend/GetPrivacy.php", {{"Language", "English"}}).body, "Kept.");

  // The limit is inclusive: 65536 bytes are accepted, where 65537 were refused above.
  EXPECT_EQ(admin(withText(std::string(64 * 1024, 'a')), output), 0) << output;
  // The largest signed 64-bit value is a valid id, so the command gets as far as looking it up and
  // exits 1 for not found, not 2.
  EXPECT_EQ(admin("remove-message --id 9223372036854775807", output), 1) << output;
  EXPECT_NE(output.find("no message 9223372036854775807"), std::string::npos) << output;
}

TEST(DemoAndAdminTest, AdminListsAndRevokesAPatientsSessions) {
  TestServer server;
  const std::string email = "Ana.Martis@orvanta.example";
  TestClient phone = server.Client();
  ASSERT_EQ(phone.PostForm("/backend/Register.php", Registration(email)).body, "User registered");
  ASSERT_FALSE(phone.Session().empty());
  TestClient tablet = server.Client();
  // A second session for the same account, beside the one that registering opened.
  tablet.UseSession(server.SignIn(email));
  auto admin = [&](const std::string& arguments, std::string& output) {
    const auto file = server.Folder() / "admin.txt";
    int status = RunBinary("admin " + arguments + " --data " + server.Folder().string() + support::TestDatabaseOption(server.Folder()), file);
    output = ReadText(file);
    return status;
  };
  // A profile answered with 200 stands for a session that is still valid.
  auto answered = [&](TestClient& client) {
    return client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).status == 200;
  };

  std::string listed;
  // The address is given in other letter case than it was registered with, and must still find the
  // account.
  ASSERT_EQ(admin("list-sessions --email ana.martis@ORVANTA.example", listed), 0) << listed;
  // The listing has one line per session, here the phone's and the tablet's.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
  EXPECT_NE(listed.find("\tcreated 20"), std::string::npos) << listed;
  EXPECT_NE(listed.find("\tlast used 20"), std::string::npos) << listed;
  // A token is all a client needs to act as the patient, so the listing must tell sessions apart
  // without it.
  for (const auto& token : {phone.Session(), tablet.Session()}) {
    EXPECT_EQ(listed.find(token), std::string::npos) << "the listing shows a token";
  }
  // Listing must leave the sessions working.
  EXPECT_TRUE(answered(phone));
  EXPECT_TRUE(answered(tablet));

  std::string revoked;
  ASSERT_EQ(admin("revoke-sessions --email " + email, revoked), 0) << revoked;
  EXPECT_EQ(revoked, "revoked 2 sessions of " + email + "\n");
  EXPECT_FALSE(answered(phone));
  EXPECT_FALSE(answered(tablet));
  // A known account without sessions is not an error: the command exits 0 and prints nothing. An
  // unknown account below exits 1, and a missing --email exits 2.
  ASSERT_EQ(admin("list-sessions --email " + email, listed), 0) << listed;
  EXPECT_EQ(listed, "");

  std::string unknown;
  EXPECT_EQ(admin("revoke-sessions --email nobody@orvanta.example", unknown), 1);
  EXPECT_EQ(unknown, "no account nobody@orvanta.example\n");
  EXPECT_EQ(admin("list-sessions", unknown), 2) << unknown;
}

// An operator's command on the server's machine reads the service's configuration file for the
// settings it is not given, and a flag still wins over the file.
TEST(DemoAndAdminTest, AdminTakesWhatItIsNotGivenFromTheServicesConfigurationFile) {
  TempFolder folder;
  const auto data = folder.Path() / "service-data";
  const auto elsewhere = folder.Path() / "elsewhere";
  const auto jpeg = folder.Path() / "picture.jpg";
  std::ofstream(jpeg, std::ios::binary) << SampleJpeg(8);
  const auto config = folder.Path() / "kivora-server.conf";
  {
    std::ofstream file(config);
    file << "data = " << data.string() << "\npublic-address = https://lab.example\n";
    const std::string db = support::TestDatabaseOption(data);
    // The option comes as " --db value" for a command line; cutting the six leading characters
    // leaves the bare value for the file. Without a database option no db line is written.
    if (!db.empty()) file << "db = " << db.substr(std::string(" --db ").size()) << "\n";
  }
  const auto out = folder.Path() / "out.txt";
  const std::string admin = "admin --config " + config.string() + " ";

  ASSERT_EQ(RunBinary(admin + "add-message --language English --title Hello --text There --picture " +
                          jpeg.string(),
                      out),
            0)
      << ReadText(out);
  ASSERT_EQ(RunBinary(admin + "list-messages", out), 0) << ReadText(out);
  EXPECT_NE(ReadText(out).find("Hello"), std::string::npos) << ReadText(out);

  ASSERT_EQ(RunBinary(admin + "add-staff --email rota@lab.example", out), 0) << ReadText(out);
  // The commands are given no public address, so a link starting with this one can only have come
  // from the file.
  bool linkFromTheFile = false;
  for (const auto& mail : std::filesystem::directory_iterator(data / "outbox")) {
    linkFromTheFile = linkFromTheFile || ReadText(mail.path()).find("https://lab.example/console/") != std::string::npos;
  }
  EXPECT_TRUE(linkFromTheFile) << "the set-up link does not start with the configured public address";

  // Skipped when the file names a database: another data folder would still lead to the same
  // messages, so Hello would be listed either way.
  if (support::TestDatabaseOption(data).empty()) {
    ASSERT_EQ(RunBinary(admin + "--data " + elsewhere.string() + " list-messages", out), 0) << ReadText(out);
    EXPECT_EQ(ReadText(out).find("Hello"), std::string::npos) << "the flag did not win over the file";
  }
  std::ofstream(config, std::ios::app) << "no-such-key = 1\n";
  // The bad key is appended after two lines, or after three when a db line was written, so the
  // reported line number is 3 or 4.
  const std::string lastLine = support::TestDatabaseOption(data).empty() ? ":3:" : ":4:";
  EXPECT_EQ(RunBinary(admin + "list-messages", out), 2);
  EXPECT_NE(ReadText(out).find(config.string() + lastLine + " unknown key"), std::string::npos) << ReadText(out);
}

}  // namespace
}  // namespace kivora::server::test
