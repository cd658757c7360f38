// The app against the laboratory's own backend, both as programs: a seeded kivora-server on
// loopback and kivora driven headless.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/shell/screens.hpp"
#include "platform/image.hpp"
#include "platform/curl_http.hpp"
#include "platform/debug_log.hpp"
#include "platform/session.hpp"
#include "support/headless_session.hpp"
#include "support/signed_in_device.hpp"
#include "support/test_database.hpp"
#include "support/test_pictures.hpp"

namespace kivora::testing {
namespace {

using app::Screen;
using nlohmann::json;

// A kivora-server child process on an ephemeral loopback port; stopped in the destructor.
class ServerProcess {
 public:
  // Forks the server with its stderr on a pipe and blocks until the first line arrives, so the
  // port is known before a test goes on. If the child cannot start or exits early, the pipe ends,
  // the line holds no address and Url() stays empty, which the tests check first.
  explicit ServerProcess(const std::filesystem::path& data) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 2);
      ::close(out[0]);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);  // the access log
      ::execl(KIVORA_SERVER_BINARY, KIVORA_SERVER_BINARY, "serve", "--listen", "127.0.0.1:0", "--data",
              data.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The server names the address it bound in its first line on stderr.
    std::string line;
    // One byte at a time, so that nothing after the newline is consumed. The end of the pipe is
    // seen only because the parent has closed its own write end; otherwise a dead child would
    // leave this read waiting.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    // The read end stays open while the server runs: with no reader left, a later write to stderr
    // would fail with a broken pipe.
    stderr_ = out[0];
    auto at = line.find("http://");
    if (at != std::string::npos) url_ = line.substr(at, line.find(' ', at) - at);
  }
  // Runs when the object leaves its scope, also when a failed ASSERT returns early from the test
  // body, and so before TearDown removes the data folder.
  ~ServerProcess() { Stop(); }
  void Stop() {
    // Makes a second call harmless, and keeps kill from being given 0 or -1, which address a
    // process group or every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(stderr_);
    // Marks the child as reaped; its id may be given to another process from now on.
    pid_ = -1;
  }
  const std::string& Url() const { return url_; }

 private:
  // The child's id while it runs, -1 before the fork and after Stop().
  pid_t pid_ = -1;
  int stderr_ = -1;
  // The base address as printed by the server, with the port that the system picked for port 0.
  std::string url_;
};

// kivora --headless as a child process driven one command at a time, for a session that needs
// an answer from outside the app (a code from the server's outbox) before it goes on.
class LiveApp {
 public:
  LiveApp(const std::filesystem::path& data, const std::string& backend)
      : child_(KIVORA_BINARY, {"--data-dir", data.string(), "--backend", backend}, {.environment = {}, .quietErrors = true}) {}
  // One command line gives one answer line. When the child sends nothing back, the result is a
  // null json, so a caller's get<bool>() on "ok" throws and the test fails instead of taking the
  // silence for an answer.
  json Send(const std::string& command) {
    const std::string line = child_.Send(command);
    return line.empty() ? json() : json::parse(line);
  }

 private:
  support::HeadlessChild child_;
};

// Whether screen `screen` of the screen table is shown, as the automation reads it.
bool ScreenShown(LiveApp& app, int screen) {
  // The screen's number is its index in the app's canvas list, so it goes into the reference as
  // "Canvas[N]".
  const std::string reference = "CanvasScript.Canvas[" + std::to_string(screen) + "]";
  return app.Send(R"({"cmd":"get","widget":")" + reference + R"("})")["widget"]["active"].get<bool>();
}

// Signs `email` in on the app's device as a patient does: the address, the code the server
// mailed to its outbox, the main menu.
void SignIn(LiveApp& app, const std::filesystem::path& outbox, const std::string& email) {
  // Counted before the code is asked for, so that the lookup below can tell the new mail from
  // those already in the outbox, such as the ones of an earlier sign-in.
  const std::size_t mailed = support::MailCount(outbox);
  // The literals are wrapped in std::string because a braced list in a range-for needs a single
  // element type, and two of the entries are built by concatenation.
  for (const std::string& command :
       {std::string(R"({"cmd":"call","target":"LanguageScript.buttonEnglish","args":[]})"),
        R"({"cmd":"call","target":"CanvasScript.ActivateCanvas","args":[)" + std::to_string(Screen::Login) + "]}",
        R"({"cmd":"set_text","widget":"ConnectionScript.emailCode","text":")" + email + R"("})",
        std::string(R"({"cmd":"call","target":"ConnectionScript.ButtonSendCode","args":[]})"),
        std::string(R"({"cmd":"settle","timeout":20})")}) {
    // A fatal assertion returns from the enclosing function, which is why this helper returns
    // void; the failure ends SignIn, not the calling test.
    ASSERT_TRUE(app.Send(command)["ok"].get<bool>()) << command;
  }
  // The second login panel being active shows that the app took the request for a code as
  // accepted, before the outbox is consulted.
  ASSERT_TRUE(app.Send(R"({"cmd":"get","widget":"ConnectionScript.loginScreen_2"})")["widget"]["active"]);
  const std::string code = support::NextMailedCode(outbox, mailed);
  // Checked before typing, so a missing mail shows up here rather than as a refused sign-in
  // further down.
  ASSERT_EQ(code.size(), 6u);
  // Settling lets the answer to the code arrive; the advanced second moves the app's own time on,
  // and the last settle takes in whatever that started, so the screen is read in a quiet state.
  for (const std::string& command :
       {R"({"cmd":"set_text","widget":"ConnectionScript.checkCode","text":")" + code + R"("})",
        std::string(R"({"cmd":"call","target":"ConnectionScript.ButtonCheckCode","args":[]})"),
        std::string(R"({"cmd":"settle","timeout":20})"), std::string(R"({"cmd":"advance","seconds":1})"),
        std::string(R"({"cmd":"settle","timeout":20})")}) {
    ASSERT_TRUE(app.Send(command)["ok"].get<bool>()) << command;
  }
  ASSERT_TRUE(ScreenShown(app, Screen::MainMenu));
  // The disconnect overlay is what the app shows when it cannot reach the server, so its absence
  // means the sign-in's requests got through.
  ASSERT_FALSE(app.Send(R"({"cmd":"get","widget":"ConnectionScript.canvasDisconnect"})")["widget"]["active"]);
}

// What a request with the session that the app keeps in `data` gets: "" when answered, else the
// HTTP client's error ("401 Unauthorized").
std::string WithTheDevicesSession(const std::filesystem::path& data, const std::string& backend,
                                  const std::function<platform::Request(platform::Http&)>& send) {
  // Goes round the app and sends with the session file alone, so the result is the server's
  // decision about that session and not something the app's screens prevented. The session is
  // declared before the HTTP client that points to it and therefore outlives it.
  platform::DebugLog log;
  platform::Session session(data / platform::kSessionFileName, backend, log);
  // Without this check a missing session file could give the same 401 as a refused one, and the
  // tests for foreign data would pass for the wrong reason.
  EXPECT_TRUE(session.HasToken());
  platform::CurlHttp http;
  http.SetSession(&session);
  platform::Request request = send(http);
  // The transfer moves on only while this loop waits and polls, and the monotonic clock bounds it
  // at 20 seconds even if the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!request.IsDone() && std::chrono::steady_clock::now() < deadline) {
    http.Wait(10);
    http.Poll();
  }
  return request.Error();
}

// Gives each test a freshly seeded server folder and a separate app folder under one temporary
// root. Tests start the server themselves, since some need it to go away midway, and reuse the app
// folder to stand for the same device started again.
class AppAgainstServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; removing the folder
    // first clears what an earlier process with the same id may have left.
    root = std::filesystem::temp_directory_path() / ("kivora-e2e-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    // Every kivora-server command of the test (seed-demo, serve, admin) takes its database from
    // KIVORA_DB when one is set: on PostgreSQL a fresh database of the test's own.
    if (auto database = support::TestDatabaseFor(root / "server"); !database.empty()) {
      ::setenv("KIVORA_DB", database.c_str(), 1);
    }
    // Comes after KIVORA_DB is set, because the shell and the later server inherit the
    // environment: seeding first would fill a different database from the one served.
    std::string seed = std::string(KIVORA_SERVER_BINARY) + " seed-demo --data " + (root / "server").string() +
                       " >/dev/null 2>&1";
    // A fatal failure in SetUp keeps the test body from running, so no test works on an unseeded
    // server.
    ASSERT_EQ(std::system(seed.c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  // Feeds a whole script to one run of the app and returns once it has ended. The answers come in
  // the order of the commands, so the tests pick them by position counted from 0. The data folder
  // is the same on every call, which makes a second call the next start of the same device.
  support::HeadlessSession Run(const std::string& backend, const std::string& input) {
    return support::RunHeadless(KIVORA_BINARY, {"--data-dir", (root / "app").string(), "--backend", backend},
                                input);
  }
  // Holds "server" for the seeded server data and "app" for the device; the sign-in test adds
  // "phone2" as a second device.
  std::filesystem::path root;
};

// Two runs on one device folder: the first, with a server, fills the cache, and the second gets an
// address where no server answers. What the second run can show therefore depends on what the
// first one left behind.
TEST_F(AppAgainstServerTest,
       InformationTextsAndTheMenuPictureComeFromTheServerAndTheCacheServesWhenItIsGone) {
  std::string english, papiamentu;
  {
    // The inner scope stops the server at its closing brace, before the second run begins.
    ServerProcess server(root / "server");
    ASSERT_FALSE(server.Url().empty());
    auto s = Run(server.Url(), R"({"cmd":"call","target":"LanguageScript.buttonEnglish","args":[]}
{"cmd":"call","target":"ConnectionScript.LoadGeneralInformation","args":[]}
{"cmd":"call","target":"ConnectionScript.GetImageMenuButtonHome","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.generalText"}
{"cmd":"get","widget":"ConnectionScript.imageMenu"}
{"cmd":"call","target":"LanguageScript.buttonPapiamento","args":[]}
{"cmd":"call","target":"ConnectionScript.LoadPrivacy","args":[]}
{"cmd":"call","target":"ConnectionScript.LoadGeneralInformation","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.generalText"}
{"cmd":"get","widget":"ConnectionScript.privacyText"}
{"cmd":"get","widget":"ConnectionScript.canvasDisconnect"}
)");
    // One answer for each command, checked before indexing. Position 4 is the English text, 5 the
    // menu picture, 10 and 11 the texts after the language switch, and 12 the overlay.
    ASSERT_EQ(s.answers.size(), 13u);
    for (const auto& answer : s.answers) ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    english = s.answers[4]["widget"]["text"];
    papiamentu = s.answers[10]["widget"]["text"];
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(papiamentu.empty());
    // The same widget is read before and after the switch; equal texts would mean that the second
    // load had not replaced the first.
    EXPECT_NE(english, papiamentu);
    EXPECT_FALSE(s.answers[11]["widget"]["text"].get<std::string>().empty());
    EXPECT_TRUE(s.answers[5]["widget"]["picture"].is_object());
    EXPECT_FALSE(s.answers[12]["widget"]["active"].get<bool>());
    // The file that the second run relies on for its picture.
    EXPECT_TRUE(std::filesystem::exists(root / "app" / "imagemenu.jpg"));
  }

  // The server is gone: the menu picture comes from the cache, a text fails over to English.
  auto s = Run("http://127.0.0.1:1/", R"({"cmd":"call","target":"LanguageScript.buttonPapiamento","args":[]}
{"cmd":"log"}
{"cmd":"call","target":"ConnectionScript.GetImageMenuButtonHome","args":[]}
{"cmd":"call","target":"ConnectionScript.LoadGeneralInformation","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.imageMenu"}
{"cmd":"get","widget":"ConnectionScript.canvasDisconnect"}
{"cmd":"state"}
{"cmd":"log"}
)");
  // Positions 5 to 8 hold the picture, the overlay, the state and the last log, all read after the
  // settle at position 4, when the failed requests have run out.
  ASSERT_EQ(s.answers.size(), 9u);
  EXPECT_TRUE(s.answers[5]["widget"]["picture"].is_object());
  EXPECT_TRUE(s.answers[6]["widget"]["active"].get<bool>());
  // The script pressed the Papiamentu button, so English here is the result of the failed text
  // load and not of a setting left alone.
  EXPECT_EQ(s.answers[7]["state"]["language"], "English");
  std::vector<std::string> lines;
  for (const auto& line : s.answers[8]["lines"]) lines.push_back(line["text"]);
  // Searched anywhere in the log, since the picture and the text are requested together and their
  // lines may come in either order.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Cargando imagen local del menu"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "No se pudo conectar al servidor"), lines.end());
}

// Three starts of one device: the first signs in, the second edits the profile and uploads a
// photo, and the third reads both back. Only values carried from one process to the next can
// satisfy the last block.
TEST_F(AppAgainstServerTest, TheProfileIsShownEditedAndGivenAPhotoThatTheNextStartDownloads) {
  ServerProcess server(root / "server");
  ASSERT_FALSE(server.Url().empty());
  {
    // The scope ends this app before the next one opens the same data folder; the session it saved
    // there is what makes the following starts signed in.
    LiveApp app(root / "app", server.Url());
    SignIn(app, root / "server" / "outbox", "demo.patient@orvanta.example");
  }
  const auto pick = root / "pick.jpg";
  {
    // Width and height differ, so the size check at the end would also notice a picture that came
    // back turned.
    auto jpeg = platform::EncodeJpeg(support::MakeTestImage(160, 120), 90);
    std::ofstream(pick, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }

  // A signed-in start downloads the seeded profile; the demo patient has no photo yet.
  auto s = Run(server.Url(), R"({"cmd":"settle","timeout":20}
{"cmd":"state"}
{"cmd":"get","widget":"ConnectionScript.fullNameText"}
{"cmd":"get","widget":"ConnectionScript.iconImage"}
{"cmd":"pick","path":")" + pick.string() +
                                 R"("}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.iconImage"}
{"cmd":"set_value","widget":"ConnectionScript.dropLanguage","value":1}
{"cmd":"set_value","widget":"ConnectionScript.dropBloodgroup","value":8}
{"cmd":"set_text","widget":"ConnectionScript.inputAllergies","text":"Latex"}
{"cmd":"call","target":"ConnectionScript.UpdateProfile","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"get","widget":"ConnectionScript.profilerScreen_1"}
{"cmd":"get","widget":"ConnectionScript.canvasDisconnect"}
)");
  // Positions 1 to 3 are read before any edit, 6 after the photo's upload has settled, and 12 and
  // 13 after the profile was saved.
  ASSERT_EQ(s.answers.size(), 14u);
  for (const auto& answer : s.answers) ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const json& state = s.answers[1]["state"];
  EXPECT_EQ(state["language"], "English");
  EXPECT_EQ(state["bloodgroup"], "O+");
  // The number is the position in the blood group list that belongs to the name: 1 goes with "O+"
  // here, and the 8 set by the script comes back as "AB-" in the next start.
  EXPECT_EQ(state["bloodgroupValue"], 1);
  EXPECT_EQ(state["allergies"], "Penicillin");
  EXPECT_EQ(s.answers[2]["widget"]["text"], "Demo Patient *");
  // The icon is half grey while there is no photo and turns white once one is picked, so its
  // colour tells the two states apart.
  EXPECT_EQ(s.answers[3]["widget"]["color"], json::array({0.5, 0.5, 0.5, 1.0}));
  EXPECT_EQ(s.answers[6]["widget"]["color"], json::array({1.0, 1.0, 1.0, 1.0}));
  EXPECT_TRUE(s.answers[12]["widget"]["active"].get<bool>());
  EXPECT_FALSE(s.answers[13]["widget"]["active"].get<bool>());

  // The next start gets the saved profile and the uploaded photo back from the server.
  auto next = Run(server.Url(), R"({"cmd":"settle","timeout":20}
{"cmd":"state"}
{"cmd":"get","widget":"ConnectionScript.imageProfile"}
{"cmd":"get","widget":"ConnectionScript.iconImage"}
)");
  ASSERT_EQ(next.answers.size(), 4u);
  const json& saved = next.answers[1]["state"];
  // The script chose position 1 of the language list, which the saved profile names as Papiamentu;
  // the seeded profile had English.
  EXPECT_EQ(saved["language"], "Papiamentu");
  EXPECT_EQ(saved["bloodgroup"], "AB-");
  EXPECT_EQ(saved["bloodgroupValue"], 8);
  EXPECT_EQ(saved["allergies"], "Latex");
  // The 160 by 120 of the picked file, so neither side changed the photo's size on the way up and
  // back.
  EXPECT_EQ(next.answers[2]["widget"]["picture"], (json{{"w", 160}, {"h", 120}}));
  EXPECT_EQ(next.answers[3]["widget"]["color"], json::array({1.0, 1.0, 1.0, 1.0}));
}

// The demo inbox through the layout's own controls: the newest message first, opened, saved as a
// favourite, removed again, another one deleted; the next start remembers what was opened and
// what was deleted.
TEST_F(AppAgainstServerTest, TheInboxRemembersOpenedAndDeletedMessagesAndFavouritesComeAndGo) {
  // One long script walks through opening, saving, removing and deleting, and a second run checks
  // what lasts. Rows are addressed by position, so each click depends on the inbox order and on
  // the steps before it.
  ServerProcess server(root / "server");
  ASSERT_FALSE(server.Url().empty());
  {
    LiveApp app(root / "app", server.Url());
    SignIn(app, root / "server" / "outbox", "demo.patient@orvanta.example");
  }
  // Returns the titles of a message list in the order shown: in each row, child 0 is the picture
  // and child 1 the title. The check inside is an EXPECT because a fatal assertion cannot be used
  // in a function that returns a value.
  auto rowsOf = [](const json& tree) {
    std::vector<std::string> names;
    for (const auto& row : tree["nodes"]) {
      EXPECT_EQ(row["nodes"][0]["picture"], (json{{"w", 640}, {"h", 400}})) << row["name"];
      names.push_back(row["nodes"][1]["text"].get<std::string>());
    }
    return names;
  };

  // Positions 2 to 5 open the inbox, 6 to 10 open the newest message and save it, 11 to 14 show
  // the favourites, 15 to 18 remove message 6 from them, and 19 to 25 delete the message in row 1.
  // A settle follows the steps that talk to the server, so each tree is read after its pictures
  // and answers are in.
  auto s = Run(server.Url(), R"({"cmd":"settle","timeout":20}
{"cmd":"advance","seconds":1}
{"cmd":"click","widget":"@FooterBar/buttonMessages"}
{"cmd":"settle","timeout":20}
{"cmd":"tree","widget":"ConnectionScript.parentMessages","depth":2}
{"cmd":"get","widget":"ConnectionScript.numberMessagesText"}
{"cmd":"click","widget":"ConnectionScript.parentMessages/0"}
{"cmd":"get","widget":"ConnectionScript.parentMessages/0"}
{"cmd":"click","widget":"ConnectionScript.panelViewMassage/2/0/0"}
{"cmd":"settle","timeout":20}
{"cmd":"state"}
{"cmd":"click","widget":"ConnectionScript.panelViewMassage/5"}
{"cmd":"click","widget":"@Messages/messagesScreen_1/buttonViewFavorites"}
{"cmd":"settle","timeout":20}
{"cmd":"tree","widget":"ConnectionScript.parentFavorites","depth":2}
{"cmd":"call","target":"ConnectionScript.UpdateFavorites","args":["6",false]}
{"cmd":"settle","timeout":20}
{"cmd":"state"}
{"cmd":"tree","widget":"ConnectionScript.parentFavorites","depth":2}
{"cmd":"click","widget":"@FooterBar/buttonMessages"}
{"cmd":"settle","timeout":20}
{"cmd":"click","widget":"ConnectionScript.parentMessages/1"}
{"cmd":"click","widget":"@Messages/panelViewMassage/buttons/row/buttonDelete"}
{"cmd":"click","widget":"ConnectionScript.panelDeletePopup/1"}
{"cmd":"settle","timeout":20}
{"cmd":"tree","widget":"ConnectionScript.parentMessages","depth":2}
{"cmd":"get","widget":"ConnectionScript.panelViewMassage"}
{"cmd":"get","widget":"ConnectionScript.canvasDisconnect"}
)");
  ASSERT_EQ(s.answers.size(), 28u);
  for (const auto& answer : s.answers) ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const std::vector<std::string> inbox = rowsOf(s.answers[4]["tree"]);
  ASSERT_EQ(inbox.size(), 6u);
  EXPECT_EQ(inbox[0], "Holiday opening hours");
  EXPECT_EQ(s.answers[5]["widget"]["text"], "6");
  // Row 0 has just been opened; white marks a message as read, and the second run compares this
  // colour with that of an unopened row.
  EXPECT_EQ(s.answers[7]["widget"]["color"], json::array({1.0, 1.0, 1.0, 1.0}));
  // Ids are kept as a list with a comma after each one: "1," was seeded, and saving the newest
  // message appended "6,". Taking 6 out again below leaves "1,".
  EXPECT_EQ(s.answers[10]["state"]["favorites"], "1,6,");
  // The seeded favourite and the saved one, in whatever order their pictures came.
  std::vector<std::string> favourites = rowsOf(s.answers[14]["tree"]);
  // Sorted because the rows appear as their pictures arrive; the expected list is in alphabetical
  // order for the same reason.
  std::sort(favourites.begin(), favourites.end());
  EXPECT_EQ(favourites, (std::vector<std::string>{"Bring your lab form", "Holiday opening hours"}));
  EXPECT_EQ(s.answers[17]["state"]["favorites"], "1,");
  EXPECT_EQ(rowsOf(s.answers[18]["tree"]), (std::vector<std::string>{"Bring your lab form"}));
  const std::vector<std::string> afterDeletion = rowsOf(s.answers[25]["tree"]);
  EXPECT_EQ(afterDeletion.size(), 5u);
  // Row 1 was the one deleted, so its title from the first tree must not occur among the five that
  // are left.
  EXPECT_EQ(std::count(afterDeletion.begin(), afterDeletion.end(), inbox[1]), 0);
  // Deleting also closes the panel of the message that was open.
  EXPECT_FALSE(s.answers[26]["widget"]["active"].get<bool>());
  EXPECT_FALSE(s.answers[27]["widget"]["active"].get<bool>());

  // The next start: the opened message is white from the start, the deleted one stays away.
  auto next = Run(server.Url(), R"({"cmd":"settle","timeout":20}
{"cmd":"call","target":"ConnectionScript.LoadMessages","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"tree","widget":"ConnectionScript.parentMessages","depth":2}
{"cmd":"state"}
)");
  ASSERT_EQ(next.answers.size(), 5u);
  const json& rows = next.answers[3]["tree"]["nodes"];
  // Compares titles and order with the list right after the deletion, so the server's answer must
  // agree with what the app showed by itself.
  EXPECT_EQ(rowsOf(next.answers[3]["tree"]), afterDeletion);
  EXPECT_EQ(rows[0]["color"], json::array({1.0, 1.0, 1.0, 1.0}));
  // The old row 1 was opened and then deleted, so the row now at position 1 is the former row 2,
  // which nobody opened and which must not be white.
  EXPECT_NE(rows[1]["color"], json::array({1.0, 1.0, 1.0, 1.0}));
  // The deleted message is remembered by its id in the same comma-ended form: the newest, in row
  // 0, has id 6, and the one that stood in row 1 has id 5.
  EXPECT_EQ(next.answers[4]["state"]["hide"], "5,");
}

// Follows one new patient over two devices: registration, the next start of that device, and a
// sign-in elsewhere. The two sessions this leaves are then used directly against the server to see
// what each may reach.
TEST_F(AppAgainstServerTest, ARegisteredDeviceStartsOnTheMenuAndANewDeviceSignsInWithTheMailedCode) {
  ServerProcess server(root / "server");
  ASSERT_FALSE(server.Url().empty());
  {
    LiveApp app(root / "app", server.Url());
    // Every command is checked before the next is sent, as each panel builds on the one before.
    // The settle after the contact details lets that step finish before ActionRegister is called.
    for (const char* command :
         {R"({"cmd":"call","target":"LanguageScript.buttonEnglish","args":[]})",
          R"({"cmd":"set_text","widget":"ConnectionScript.firstNameInputField","text":"Mila"})",
          R"({"cmd":"set_text","widget":"ConnectionScript.lastNameInputField","text":"Rosario"})",
          R"({"cmd":"call","target":"ConnectionScript.ButtonNext_1","args":[]})",
          R"({"cmd":"set_text","widget":"ConnectionScript.phoneInputField","text":"+599 9 777 1234"})",
          R"({"cmd":"set_text","widget":"ConnectionScript.emailInputField","text":"mila.rosario@clinic.cw"})",
          R"({"cmd":"call","target":"ConnectionScript.ButtonNext_2","args":[]})",
          R"({"cmd":"settle","timeout":20})",
          R"({"cmd":"call","target":"ConnectionScript.ActionRegister","args":[]})",
          R"({"cmd":"settle","timeout":20})"}) {
      ASSERT_TRUE(app.Send(command)["ok"].get<bool>()) << command;
    }
    // The last registration panel appears once the server has answered; the address must then be
    // in the preferences, where the next start finds it.
    EXPECT_TRUE(
        app.Send(R"({"cmd":"get","widget":"ConnectionScript.registerScreen_4"})")["widget"]["active"]);
    EXPECT_EQ(app.Send(R"({"cmd":"prefs"})")["prefs"]["Email"], "mila.rosario@clinic.cw");
  }
  {
    // The next start goes straight to the main menu, and the registration's session gets the
    // profile.
    LiveApp app(root / "app", server.Url());
    // The start screen gives way to the menu after some of the app's own time, so a second is
    // advanced before the screens are read.
    ASSERT_TRUE(app.Send(R"({"cmd":"advance","seconds":1})")["ok"].get<bool>());
    EXPECT_TRUE(ScreenShown(app, Screen::MainMenu));
    EXPECT_FALSE(ScreenShown(app, Screen::Start));
    ASSERT_TRUE(app.Send(R"({"cmd":"settle","timeout":20})")["ok"].get<bool>());
    // Registration asks for no blood group, and the state then holds the word "Bloodgroup" in its
    // place instead of a value such as "O+".
    EXPECT_EQ(app.Send(R"({"cmd":"state"})")["state"]["bloodgroup"], "Bloodgroup");
    EXPECT_FALSE(
        app.Send(R"({"cmd":"get","widget":"ConnectionScript.canvasDisconnect"})")["widget"]["active"]);
  }
  // The same user on a fresh data folder signs in with the code the server mailed.
  LiveApp app(root / "phone2", server.Url());
  // The folder "phone2" is new, so there is no session to start from and the mailed code is the
  // way in.
  SignIn(app, root / "server" / "outbox", "mila.rosario@clinic.cw");
  EXPECT_EQ(app.Send(R"({"cmd":"prefs"})")["prefs"]["Email"], "mila.rosario@clinic.cw");
  auto state = app.Send(R"({"cmd":"state"})")["state"];
  // Name and phone were typed on the first device and never on this one, so they can only have
  // come from the server.
  EXPECT_EQ(state["firstName"], "Mila");
  EXPECT_EQ(state["phone"], "+599 9 777 1234");
  EXPECT_EQ(app.Send(R"({"cmd":"get","widget":"ConnectionScript.fullNameText"})")["widget"]["text"],
            "Mila Rosario *");

  // Each device has a session of its own, and neither opens another patient's data.
  const std::string backend = server.Url();
  // Reads the whole session file as text. A missing file gives an empty string, so if neither
  // device had one, the two would be equal and the comparison below would fail.
  auto tokenOf = [](const std::filesystem::path& device) {
    std::ifstream file(device / platform::kSessionFileName);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  EXPECT_NE(tokenOf(root / "app"), tokenOf(root / "phone2"));
  const std::string other = "demo.patient@orvanta.example";
  // The address is spelt with capitals although it was registered in lower case, so this also
  // checks that the server matches it to the session whatever the letter case.
  auto own = [&](platform::Http& http) {
    // The path is appended as it is, so the server's address must end in a slash.
    return http.PostForm(backend + "backend/GetProfile.php?", {{"IdEmail", "Mila.Rosario@clinic.cw"}});
  };
  // Requests that name the demo patient while carrying Mila's session, except the menu picture.
  // The loop below knows that one by its position, 5, so an entry put before it shifts the number
  // there.
  const std::function<platform::Request(platform::Http&)> foreign[] = {
      [&](platform::Http& http) {
        return http.PostForm(backend + "backend/GetProfile.php?", {{"IdEmail", other}});
      },
      [&](platform::Http& http) {
        // All the fields are filled in, so that a refusal is about whose profile it is and not
        // about an incomplete form.
        return http.PostForm(backend + "backend/UpdateProfile.php?", {{"EmailField", other},
                                                                      {"LanguageField", "English"},
                                                                      {"PhoneField", "1"},
                                                                      {"BloodgroupField", "O+"},
                                                                      {"AllergiesField", ""}});
      },
      [&](platform::Http& http) {
        return http.PostForm(backend + "backend/UpdateFavorites.php?",
                             {{"IdEmail", other}, {"NewFavorites", ""}});
      },
      [&](platform::Http& http) {
        return http.PostForm(backend + "backend/UpdateDelete.php?", {{"IdEmail", other}, {"NewDelete", ""}});
      },
      [&](platform::Http& http) {
        // The upload names its patient through the file name alone, so the address is put there; a
        // small picture is enough, as the server should refuse it.
        auto jpeg = platform::EncodeJpeg(support::MakeTestImage(16, 16), 90);
        return http.PostMultipart(backend + "backend/UploadImageProfile.php", {{"frameCount", "1"}},
                                  {"file", other + ".jpg", "image/jpeg", jpeg});
      },
      [&](platform::Http& http) { return http.GetPicture(backend + "backend/Images/Menu/imagemenu.jpg"); },
      [&](platform::Http& http) {
        // A profile picture is found by the address in its path, which makes a plain GET as
        // personal as the forms above.
        return http.GetPicture(backend + "backend/Images/Profile/" + other + ".jpg");
      },
  };
  for (const auto& device : {root / "app", root / "phone2"}) {
    SCOPED_TRACE(device.string());
    // Comes first for each device: an answered request shows that the session works, so the 401s
    // that follow are refusals of the foreign address and not signs of a dead session.
    EXPECT_EQ(WithTheDevicesSession(device, backend, own), "");
    for (std::size_t i = 0; i < std::size(foreign); ++i) {
      // The menu picture is the same for everyone and answers any session.
      EXPECT_EQ(WithTheDevicesSession(device, backend, foreign[i]), i == 5 ? "" : "401 Unauthorized") << i;
    }
  }
}

// Staff revoke the patient's sessions: the device is signed out on the server's side. Its next
// personal request brings the login address panel with the address and our note, not the
// disconnect overlay, and so does every start until the patient signs in again (the flow tests
// sign in again: the server mails no second code to the same client within seconds).
TEST_F(AppAgainstServerTest, ARevokedSessionBringsTheSignInBackUntilThePatientSignsInAgain) {
  // Checks the signed-out state twice with the same helper: in the app that was running when the
  // session was revoked, and in a fresh start of the same device.
  ServerProcess server(root / "server");
  ASSERT_FALSE(server.Url().empty());
  const std::string email = "demo.patient@orvanta.example";
  // Besides the screens, it looks at what stays on the device: the address is kept so the login
  // can be filled in, while the session file is gone.
  auto expectSignedOut = [&](LiveApp& app) {
    EXPECT_TRUE(ScreenShown(app, Screen::Login));
    EXPECT_FALSE(ScreenShown(app, Screen::MainMenu));
    EXPECT_TRUE(app.Send(R"({"cmd":"get","widget":"ConnectionScript.signInAgainNote"})")["widget"]["active"]);
    EXPECT_TRUE(app.Send(R"({"cmd":"get","widget":"ConnectionScript.loginScreen_1"})")["widget"]["active"]);
    EXPECT_FALSE(
        app.Send(R"({"cmd":"get","widget":"ConnectionScript.canvasDisconnect"})")["widget"]["active"]);
    EXPECT_EQ(app.Send(R"({"cmd":"prefs"})")["prefs"]["Email"], email);
    EXPECT_FALSE(std::filesystem::exists(root / "app" / platform::kSessionFileName));
  };
  {
    LiveApp app(root / "app", server.Url());
    SignIn(app, root / "server" / "outbox", email);
    // Runs as a separate process while the server is up. Both use the same data folder and inherit
    // the same KIVORA_DB, so the server sees the revocation without a restart.
    std::string revoke = std::string(KIVORA_SERVER_BINARY) + " admin revoke-sessions --data " +
                         (root / "server").string() + " --email " + email + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(revoke.c_str()), 0);
    // Revoking alone changes nothing on the device; LoadProfile is the personal request that meets
    // the refusal. The second advanced afterwards gives the app time to change screens, and the
    // settle follows what that started.
    for (const char* command : {R"({"cmd":"call","target":"ConnectionScript.LoadProfile","args":[]})",
                                R"({"cmd":"settle","timeout":20})", R"({"cmd":"advance","seconds":1})",
                                R"({"cmd":"settle","timeout":20})"}) {
      ASSERT_TRUE(app.Send(command)["ok"].get<bool>()) << command;
    }
    expectSignedOut(app);
  }
  {
    // The first app has ended and removed its session file, so this start has no session to try.
    LiveApp app(root / "app", server.Url());
    // No request is called for here: the start by itself must lead to the login.
    for (const char* command : {R"({"cmd":"settle","timeout":20})", R"({"cmd":"advance","seconds":1})",
                                R"({"cmd":"settle","timeout":20})"}) {
      ASSERT_TRUE(app.Send(command)["ok"].get<bool>()) << command;
    }
    expectSignedOut(app);
  }
}

// The laboratory sends a notification to every device of the app; the running app receives it
// through its long-poll, and opening it shows the freshly loaded inbox.
TEST_F(AppAgainstServerTest, ASentPushReachesTheRunningAppAndOpeningItShowsTheInbox) {
  // Needs a running app throughout, so it uses LiveApp: a command sent from outside has to arrive
  // between two of the app's commands.
  ServerProcess server(root / "server");
  ASSERT_FALSE(server.Url().empty());
  LiveApp app(root / "app", server.Url());
  // Sets the address directly instead of going through SignIn, as the test is about the
  // notification and not about a session.
  ASSERT_TRUE(app.Send(R"({"cmd":"prefs_set","key":"Email","value":"demo.patient@orvanta.example"})")["ok"]);
  // Runs frames until the app's log holds the line; false after a generous real-time limit.
  auto waitForLine = [&app](const std::string& wanted) {
    // Each round advances the app by 0.1 seconds and sleeps 20 milliseconds, so the app's time
    // runs ahead of real time while the server and the network still get real time to answer. The
    // limit is in real time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      app.Send(R"({"cmd":"advance","seconds":0.1})");
      json log = app.Send(R"({"cmd":"log"})");
      for (const auto& line : log["lines"]) {
        if (line["text"] == wanted) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  // The push is sent after this line appears, so the app is already subscribed and listening when
  // it goes out.
  ASSERT_TRUE(waitForLine("SUBSCRIPTION stateChanges.to.subscribed: True"));

  // The command passes through a shell: the single quotes keep the spaces of the body and the
  // double quotes of the JSON together as one argument each.
  std::string send =
      std::string(KIVORA_SERVER_BINARY) + " admin send-push --data " + (root / "server").string() +
      " --body 'Your results are in' --additional-data '{\"screen\":\"inbox\"}' >/dev/null 2>&1";
  ASSERT_EQ(std::system(send.c_str()), 0);
  ASSERT_TRUE(waitForLine("HandleNotificationReceived: Your results are in"));
  // Receiving must not change the screen by itself; the inbox appears after the notification is
  // opened.
  EXPECT_FALSE(ScreenShown(app, Screen::Messages));

  // Plays the user's tap on the notification. The answer repeats what was opened, so the body and
  // the extra data can be compared with what the command sent.
  json opened = app.Send(R"({"cmd":"push","event":"opened"})");
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  EXPECT_EQ(opened["notification"], (json{{"body", "Your results are in"}, {"data", {{"screen", "inbox"}}}}));
  ASSERT_TRUE(app.Send(R"({"cmd":"settle","timeout":20})")["ok"].get<bool>());
  EXPECT_TRUE(ScreenShown(app, Screen::Messages));
  EXPECT_TRUE(ScreenShown(app, Screen::FooterBar));
  EXPECT_FALSE(ScreenShown(app, Screen::MainMenu));
  json rows = app.Send(R"({"cmd":"tree","widget":"ConnectionScript.parentMessages","depth":1})");
  // The six messages of the seeded inbox, which were not loaded before, so the rows show that
  // opening the notification fetched them.
  EXPECT_EQ(rows["tree"]["nodes"].size(), 6u) << rows.dump();
  bool opening = false;
  json log = app.Send(R"({"cmd":"log"})");
  for (const auto& line : log["lines"]) {
    // Once a line has matched, the result stays true for the rest of the log. The extra data is
    // logged as compact JSON, hence the exact spelling.
    opening =
        opening ||
        line["text"] ==
            R"([HandleNotificationOpened] message Your results are in, additionalData: {"screen":"inbox"})";
  }
  EXPECT_TRUE(opening);
}

// Loads the list without signing in, so what it shows does not depend on a patient.
TEST_F(AppAgainstServerTest, ThePharmacyScreenListsTheSeededPharmaciesOfThisMonth) {
  ServerProcess server(root / "server");
  ASSERT_FALSE(server.Url().empty());
  auto s = Run(server.Url(), R"({"cmd":"call","target":"ConnectionScript.LoadBotika","args":[]}
{"cmd":"settle","timeout":20}
{"cmd":"tree","widget":"ConnectionScript.botikaParent","depth":2}
{"cmd":"get","widget":"ConnectionScript.canvasDisconnect"}
)");
  ASSERT_EQ(s.answers.size(), 4u);
  for (const auto& answer : s.answers) ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_FALSE(s.answers[3]["widget"]["active"].get<bool>());
  // The demo publishes four duty weeks for the month the app asks for, the one of its local date.
  std::time_t now = std::time(nullptr);
  // The expected month is worked out here from the local date, as the app does, and not in UTC,
  // which can differ by a day around the turn of a month.
  std::tm local{};
  localtime_r(&now, &local);
  char month[8];
  // The short month name, such as "Jun", fits the buffer together with its terminating zero.
  std::strftime(month, sizeof month, "%b", &local);
  const json& rows = s.answers[2]["tree"]["nodes"];
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows are named by their position, "0" to "3", and each has four labels, none of them empty.
    EXPECT_EQ(rows[i]["name"], std::to_string(i));
    ASSERT_EQ(rows[i]["nodes"].size(), 4u);
    for (const auto& label : rows[i]["nodes"]) EXPECT_FALSE(label["text"].get<std::string>().empty());
  }
  // The last label is the duty week: in June, the first row reads "1 - 7 Jun".
  EXPECT_EQ(rows[0]["nodes"][3]["text"], std::string("1 - 7 ") + month);
}

}  // namespace
}  // namespace kivora::testing
