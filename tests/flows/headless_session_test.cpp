// A whole automation session against the real program: one JSON answer per command line, bad
// commands answered without stopping the app.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/headless_session.hpp"

namespace kivora::testing {
namespace {

using nlohmann::json;

using Session = support::HeadlessSession;

// Feeds a whole script of commands, one to a line, to the real program and returns its answers and
// exit status. The tests pick answers by position, counted from zero, so adding or removing a
// command shifts the indexes after it. What has to outlive a process lies in the data folder,
// which is how a user saved by one run is found by the next. Each test starts and ends with that
// folder removed.
Session RunSession(const std::vector<std::string>& args, const std::string& input) {
  return support::RunHeadless(KIVORA_BINARY, args, input);
}

class HeadlessSessionTest : public ::testing::Test {
 protected:
  // The process id keeps test programs that run side by side apart. Removing first clears what an
  // aborted run with the same id left behind. The folder is not created here, so a test that
  // writes into it before the program runs has to create it.
  void SetUp() override {
    dataDir = std::filesystem::temp_directory_path() / ("kivora-headless-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dataDir);
  }
  void TearDown() override { std::filesystem::remove_all(dataDir); }
  std::filesystem::path dataDir;
};

TEST_F(HeadlessSessionTest, ASavedUserStartAndALogOutRoundTrip) {
  // First process: save a user. Second: start with it, look around, log out.
  RunSession({"--data-dir", dataDir.string()},
             R"({"cmd":"prefs_set","key":"Email","value":"ana@lab.example"})"
             "\n");
  // Uses the same data folder as the first process, so the address saved there is the user this
  // one starts with.
  Session s = RunSession({"--data-dir", dataDir.string(), "--seed", "1", "--now", "2026-12-22T10:00:00Z"},
                         R"({"cmd":"log"}
{"cmd":"state"}
{"cmd":"advance","seconds":0.17}
{"cmd":"get","widget":"CanvasScript.Canvas[4]"}
{"cmd":"get","widget":"@MainMenu/menu"}
{"cmd":"get","widget":"CanvasScript.Canvas[1]/0"}
{"cmd":"click","widget":"@FooterBar/buttonEmergency"}
{"cmd":"tree","widget":"CanvasScript.Canvas[11]","depth":2}
{"cmd":"call","target":"CanvasScript.LogOut","args":[]}
{"cmd":"prefs"}
{"cmd":"advance","seconds":3}
{"cmd":"get","widget":"ConnectionScript.registerScreen_1"}
{"cmd":"get","widget":"CanvasScript.Canvas[2]"}
{"cmd":"exit"}
{"cmd":"state"}
)");
  EXPECT_EQ(s.exitStatus, 0);
  // Fifteen commands go in and "exit" is the fourteenth, with an answer of its own; the "state"
  // after it gets none.
  ASSERT_EQ(s.answers.size(), 14u);  // nothing after "exit" is read
  for (const auto& answer : s.answers) EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_EQ(s.answers[0]["lines"][0]["text"], "Existe un mail guardado: ana@lab.example");
  EXPECT_EQ(s.answers[1]["state"]["email"], "ana@lab.example");
  // A saved address alone brings no profile: the first name is still null and the blood group
  // still holds its starting text.
  EXPECT_TRUE(s.answers[1]["state"]["firstName"].is_null());
  EXPECT_EQ(s.answers[1]["state"]["bloodgroup"], "Bloodgroup");
  // An exact frame can be expected because the frames follow from the 0.17 seconds asked for, not
  // from the speed of the machine.
  EXPECT_EQ(s.answers[2]["frame"], 11);
  EXPECT_TRUE(s.answers[3]["widget"]["active"].get<bool>());
  EXPECT_EQ(s.answers[4]["widget"]["name"], "menu");
  // The "/0" in the command picks a child by position, while the "@" form used before it goes by
  // node names.
  EXPECT_EQ(s.answers[5]["widget"]["name"], "screenAuto");
  // Answer 6 only says that the click was accepted; its effect, the opened screen, shows here.
  EXPECT_TRUE(s.answers[7]["tree"]["active"].get<bool>());
  EXPECT_EQ(s.answers[7]["tree"]["nodes"][0]["name"], "page");
  // Read right after LogOut: the saved address must be gone and no other key may remain.
  EXPECT_EQ(s.answers[9]["prefs"], json::object());
  EXPECT_TRUE(s.answers[11]["widget"]["active"].get<bool>());
  EXPECT_TRUE(s.answers[12]["widget"]["active"].get<bool>());
}

// The first sixteen commands are wrong in different ways, from text that is not JSON to an index
// out of range or a missing argument. The last is valid and shows that the program still works.
TEST_F(HeadlessSessionTest, BadCommandsAreAnsweredAndTheAppKeepsItsState) {
  Session s = RunSession({"--data-dir", dataDir.string()}, R"(not json
[1,2]
{"cmd":"warp"}
{"cmd":"frames","n":"ten"}
{"cmd":"get","widget":"CanvasScript.Canvas"}
{"cmd":"get","widget":"CanvasScript.Canvas[13]"}
{"cmd":"get","widget":"NoSuchScript.field"}
{"cmd":"get","widget":"CanvasScript.nothing"}
{"cmd":"get","widget":"CanvasScript.Canvas[1]/9"}
{"cmd":"get","widget":"@Nowhere/node"}
{"cmd":"call","target":"CanvasScript.ActivateCanvas","args":[1.5]}
{"cmd":"call","target":"CanvasScript.ActivateCanvas","args":[]}
{"cmd":"call","target":"CanvasScript.Fly","args":[]}
{"cmd":"click","widget":"@StartScreen/welcome/buttonLogin"}
{"cmd":"set_text","widget":"@MainMenu","text":"x"}
{"cmd":"push","event":"tapped","body":"","data":null}
{"cmd":"frames","n":2}
)");
  ASSERT_EQ(s.answers.size(), 17u);
  // Stops one short of the end, because the last answer is the one that has to succeed.
  for (std::size_t i = 0; i + 1 < s.answers.size(); ++i) {
    EXPECT_FALSE(s.answers[i]["ok"].get<bool>()) << i;
    EXPECT_FALSE(s.answers[i]["error"].get<std::string>().empty()) << i;
  }
  EXPECT_EQ(s.answers[2]["error"], "unknown command \"warp\"");
  // The path is right, but the welcome panel is still hidden at the start, so the click is refused
  // as it would be impossible for a user.
  EXPECT_EQ(s.answers[13]["error"], "StartScreen/welcome/buttonLogin is not shown");
  EXPECT_TRUE(s.answers[16]["ok"].get<bool>());
  // Exactly the two frames just asked for: none of the refused commands moved the app on.
  EXPECT_EQ(s.answers[16]["frame"], 2);
}

// Without a backend the automation alone delivers notifications: received ones are only logged,
// opened ones show the messages; opening "the last one received" needs one from the service.
TEST_F(HeadlessSessionTest, PushCommandsDriveTheClientAndItsTagsCanBeRead) {
  Session s = RunSession({"--data-dir", dataDir.string()}, R"({"cmd":"frames","n":2}
{"cmd":"log"}
{"cmd":"push","event":"received","body":"Flu shots","data":{"screen":"inbox"}}
{"cmd":"log"}
{"cmd":"get","widget":"CanvasScript.Canvas[10]"}
{"cmd":"push","event":"opened"}
{"cmd":"push","event":"opened","body":"Results ready","data":null}
{"cmd":"get","widget":"CanvasScript.Canvas[10]"}
{"cmd":"get","widget":"CanvasScript.Canvas[0]"}
{"cmd":"push","event":"opened","body":"x","data":[1]}
{"cmd":"push_tags"}
{"cmd":"call","target":"LanguageScript.buttonEnglish","args":[]}
{"cmd":"push_tags"}
)");
  ASSERT_EQ(s.answers.size(), 13u);
  std::vector<std::string> lines;
  for (const auto& line : s.answers[3]["lines"]) lines.push_back(line["text"]);
  // The earlier "log" command already took the lines written at the start, so only those of the
  // received notification are left, and their order counts.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "HandleNotificationReceived: Flu shots",
                "displayType: Notification",
                R"([HandleNotificationReceived] message Flu shots, additionalData: {"screen":"inbox"})",
            }));
  // Receiving a notification must not open the messages; the same screen is shown only after the
  // opened one, in answer 7.
  EXPECT_FALSE(s.answers[4]["widget"]["active"].get<bool>());
  EXPECT_FALSE(s.answers[5]["ok"].get<bool>());
  EXPECT_EQ(s.answers[5]["error"], "no notification has come from the push service yet");
  EXPECT_TRUE(s.answers[6]["ok"].get<bool>()) << s.answers[6].dump();
  EXPECT_TRUE(s.answers[7]["widget"]["active"].get<bool>());
  EXPECT_TRUE(s.answers[8]["widget"]["active"].get<bool>());
  EXPECT_EQ(s.answers[9]["error"], "\"data\" must be an object or null");
  // No tag is set until a language is chosen; pressing English then adds exactly one.
  EXPECT_EQ(s.answers[10]["tags"], json::object());
  EXPECT_EQ(s.answers[12]["tags"], (json{{"languageTagName", "English"}}));
}

TEST_F(HeadlessSessionTest, ABrokenLayoutEndsTheProgramWithOneMessage) {
  // SetUp only removes the folder, and fopen does not create missing folders.
  std::filesystem::create_directories(dataDir);
  auto layout = dataDir / "broken.json";
  std::FILE* f = std::fopen(layout.c_str(), "w");
  // This is valid JSON with a known component, but its fields are empty, so the failure comes from
  // the layout's content and not from parsing.
  std::fputs(
      R"({"root":{"name":"Root","children":[{"name":"App","components":[{"type":"CanvasScript","fields":{}}]}]}})",
      f);
  // Closing writes out the buffered text before the program reads the file.
  std::fclose(f);
  Session s = RunSession({"--data-dir", dataDir.string(), "--layout", layout.string()}, "");
  // Status 1 marks a failed start, apart from the 2 that a bad command line gives.
  EXPECT_EQ(s.exitStatus, 1);
  EXPECT_TRUE(s.answers.empty());
}

}  // namespace
}  // namespace kivora::testing
