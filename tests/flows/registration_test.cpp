// Registration: the name and contact checks, the address pattern, the account post with its
// creation date, both replies, and the timed status label.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/information_pages.hpp"
#include "app/backend/profile.hpp"
#include "app/backend/registration.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/wall_clock.hpp"
#include "platform/widget.hpp"
#include "support/scoped_time_zone.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

using app::ModulesScript;
using support::ScriptedReply;
using Form = std::vector<std::pair<std::string, std::string>>;

// Drives the registration panels through the flow's own methods against a scripted server. The
// helpers fill the input fields and choose the visible panel directly, so a test can begin at any
// panel without passing the earlier checks.
class RegistrationTest : public AppFixture {
 protected:
  // The privacy route is set up before Launch because an address that passes its check loads that
  // text. A given now fixes the app's wall clock at the start; without it the option stays unset.
  // The start's log lines are dropped, so tests see only their own.
  void Start(std::optional<platform::WallTime> now = std::nullopt) {
    server.Route("POST", "/backend/GetPrivacy.php", ScriptedReply{200, "Privacy text"});
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    options.now = now;
    Launch(options);
    LogTexts();
  }
  void Type(platform::Widget* field, const std::string& text) { field->input->text = text; }
  void FillContact(const std::string& phone, const std::string& email) {
    Type(Flow<app::Registration>().phoneInputField, phone);
    Type(Flow<app::Registration>().emailInputField, email);
  }
  // The index counts from zero while the panels count from one: ShowOnly(1) shows registerScreen_2
  // and ShowOnly(2) shows registerScreen_3.
  void ShowOnly(int panel) {
    platform::Widget* panels[] = {
        Flow<app::Registration>().registerScreen_1, Flow<app::Registration>().registerScreen_2,
        Flow<app::Registration>().registerScreen_3, Flow<app::Registration>().registerScreen_4};
    for (int i = 0; i < 4; ++i) panels[i]->SetActive(i == panel);
  }
  std::vector<support::ReceivedRequest> RequestsTo(const std::string& path) const {
    return server.RequestsTo(path);
  }
  // Fills both panels, passes the checks and posts the account.
  void Register(const std::string& reply) { Register(ScriptedReply{200, reply}); }
  // The names and contact used here pass every check, so both buttons lead on to the privacy
  // panel. The first Settle lets the privacy load finish, and its lines are dropped before
  // ActionRegister posts. The account's reply is not awaited here: callers run Settle themselves.
  void Register(ScriptedReply reply) {
    server.Route("POST", "/backend/Register.php", std::move(reply));
    Type(Flow<app::Registration>().firstNameInputField, "Ana");
    Type(Flow<app::Registration>().lastNameInputField, "Lopez");
    FillContact("+599 9 555 0101", "ana.lopez@clinic.cw");
    Flow<app::Registration>().ButtonNext_1();
    Flow<app::Registration>().ButtonNext_2();
    ASSERT_TRUE(Settle());
    LogTexts();
    Flow<app::Registration>().ActionRegister();
  }

  support::ScriptedServer server;
};

struct Address {
  const char* text;
  bool accepted;
};

// Every rule of the pattern, one address or more each.
const Address kAddresses[] = {
    {"ana@lab.com", true},
    {"a@lab.com", true},          // a single ASCII letter
    {"7@lab.com", false},         // a single digit
    {"é@lab.com", false},         // a single letter, but not ASCII
    {"ab@lab.com", true},         // two word characters
    {"a-b_c@lab.com", true},      // hyphen and underscore
    {"ana.lopez@lab.com", true},  // dot-separated runs
    {"ana.maria.lopez@lab.com", true},
    {".ana@lab.com", false},  // a local part that begins with a dot
    {"ana.@lab.com", false},
    {"ana..lopez@lab.com", false},
    {"ana+lab@clinic.com", false},  // a plus sign
    {"josé@lab.com", true},         // an accented letter in the local part
    {"ana١٢@lab.com", true},        // Arabic-Indic decimal digits
    {"ane\u0301@lab.com", true},    // a combining mark
    {"ana²@lab.com", false},        // a superscript digit is not a word character
    {"ana@l.com", false},           // a label of one character before the final label
    {"ana@lab.c", false},           // a final label of one letter
    {"ana@lab.co", true},
    {"ana@lab.info", true},
    {"ana@lab.museum", false},  // five or more letters
    {"ana@lab.c0m", false},
    {"ana@mail.clinic.co.cw", true},  // several labels with a two-letter country label
    {"ana@lab.com.", false},          // ends with a dot
    {"ana@labé.com", true},           // an accented letter inside a domain label
    {"ana@élab.com", false},          // but not at its start
    {"ana@la_b.com", true},
    {"ana@lab", false},
    {"ana@192.168.0.255", true},  // a dotted numeric domain
    {"ana@255.255.255.255", true},
    {"ana@192.168.0.256", false},
    {"ana@300.1.1.1", false},
    {"ana@1.2.3", false},
    {"ANA@LAB.COM", true},     // capitals anywhere
    {"ana@lab.com\n", false},  // a trailing line feed
    {" ana@lab.com", false},
    {"ana@lab.com ", false},
    {"analab.com", false},
    {"ana@@lab.com", false},
};

TEST_F(RegistrationTest, TheAddressPatternIsTheDeployedOne) {
  // This compares the length alone, so an edit that adds or drops a character shows up here at
  // once. What the pattern accepts is pinned by the address table above.
  EXPECT_EQ(std::string(app::Registration::MatchEmailPattern).size(), 245u);
}

TEST_F(RegistrationTest, AnAddressMovesToThePrivacyPanelOnlyWhenItMatchesThePattern) {
  Start();
  for (const Address& address : kAddresses) {
    SCOPED_TRACE(address.text);
    // An accepted address leaves the third panel showing, so each round has to go back to the
    // contact panel.
    ShowOnly(1);
    // The phone number has exactly the ten characters the phone check asks for, which leaves the
    // address alone to decide the outcome.
    FillContact("0123456789", address.text);
    Flow<app::Registration>().ButtonNext_2();
    auto lines = LogTexts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), address.accepted ? "Email correcto" : "Email Incorrecto");
    EXPECT_EQ(Flow<app::Registration>().registerScreen_3->Active(), address.accepted);
    EXPECT_EQ(Flow<app::Registration>().registerScreen_2->Active(), !address.accepted);
  }
}

// One row of input for both panels. At most one field is at fault in a row, so the expected line
// names the check that stopped it.
struct Check {
  const char* name;
  std::string first, last, phone, email;
  // The line the check logs, or "" when both panels pass.
  std::string line;
};

class ChecksTest : public RegistrationTest, public ::testing::WithParamInterface<Check> {};

TEST_P(ChecksTest, EachCheckStopsOnItsPanelWithItsLine) {
  const Check& c = GetParam();
  Start();
  Type(Flow<app::Registration>().firstNameInputField, c.first);
  Type(Flow<app::Registration>().lastNameInputField, c.last);
  FillContact(c.phone, c.email);
  Flow<app::Registration>().ButtonNext_1();
  // The second panel shows only when both names passed. Pressing its button regardless would run
  // the contact checks too and could add a line to the one expected from the names.
  const bool namesPass = Flow<app::Registration>().registerScreen_2->Active();
  if (namesPass) Flow<app::Registration>().ButtonNext_2();
  auto lines = LogTexts();
  ASSERT_FALSE(lines.empty());
  if (c.line.empty()) {
    EXPECT_EQ(lines.front(), "Email correcto");
    EXPECT_TRUE(Flow<app::Registration>().registerScreen_3->Active());
  } else {
    // The whole log is compared, not just its first line: a failed check must write its one line
    // and nothing more.
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_FALSE(Flow<app::Registration>().registerScreen_3->Active());
  }
}

// The names are checked for being empty, not blank, so a single space passes. The phone needs ten
// UTF-16 units of any kind: seven digits and an emoji make 7 + 2 = 9 and fail, eight digits and an
// emoji make 10 and pass. The row names become part of the test names, so they must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ChecksTest,
    ::testing::Values(Check{"AllPresent", "Ana", "Lopez", "5999555010", "ana@lab.com", ""},
                      Check{"OneSpaceIsAFirstName", " ", "Lopez", "5999555010", "ana@lab.com", ""},
                      Check{"NoFirstName", "", "Lopez", "5999555010", "ana@lab.com", "Falta el nombre"},
                      Check{"NoLastName", "Ana", "", "5999555010", "ana@lab.com", "Falta el apellido"},
                      Check{"NoPhone", "Ana", "Lopez", "", "ana@lab.com", "Falta el telefono"},
                      Check{"NinePhoneCharacters", "Ana", "Lopez", "599955501", "ana@lab.com",
                            "No es un telefono valido"},
                      Check{"TenCharactersOfAnyKind", "Ana", "Lopez", "call me!!!", "ana@lab.com", ""},
                      // Eight characters, one of them outside the basic plane: nine units, too short.
                      Check{"AnEmojiCountsTwoButNotEnough", "Ana", "Lopez", "1234567😀", "ana@lab.com",
                            "No es un telefono valido"},
                      Check{"AnEmojiCountsTwo", "Ana", "Lopez", "12345678😀", "ana@lab.com", ""},
                      // Nine two-byte characters are nine units, not eighteen.
                      Check{"AccentedCharactersCountOne", "Ana", "Lopez", "ééééééééé", "ana@lab.com",
                            "No es un telefono valido"},
                      Check{"NoEmail", "Ana", "Lopez", "5999555010", "", "Falta el email"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistrationTest, ThePrivacyTextLoadsOnceWhenTheAddressPasses) {
  Start();
  // Set directly so that the language in the post is known. The form below is compared as a whole,
  // so the post must carry this one field and no other.
  ModulesScript::language = "English";
  ShowOnly(1);
  FillContact("5999555010", "ana@lab.com");
  Flow<app::Registration>().ButtonNext_2();
  ASSERT_TRUE(Settle());
  // Two further frames after the reply, so that a repeated load would have time to appear in the
  // count.
  Frames(2);
  auto posts = RequestsTo("/backend/GetPrivacy.php");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].form, (Form{{"Language", "English"}}));
  EXPECT_EQ(Flow<app::InformationPages>().privacyText->label->text, "Privacy text");
}

TEST_F(RegistrationTest, ASuccessfulRegistrationPostsTheSevenFieldsAndKeepsTheIdentity) {
  // Midnight UTC at the start of 14 March 2026. The seconds the test takes on the virtual clock
  // stay well within that day, so the posted date is fixed.
  Start(platform::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 14)));
  ModulesScript::language = "Papiamentu";
  // The registration form has no field for these two. They are given values here so that the
  // profile checks below can tell whether the registration left them alone.
  ModulesScript::bloodgroup = "A-";
  ModulesScript::allergies = "Pollen";
  Register("New user");
  ASSERT_TRUE(Settle());

  auto posts = RequestsTo("/backend/Register.php");
  ASSERT_EQ(posts.size(), 1u);
  // Field names, values and order are all compared exactly, so renaming or moving a field in the
  // post fails here.
  EXPECT_EQ(posts[0].form, (Form{{"LanguageField", "Papiamentu"},
                                 {"FirsNameField", "Ana"},
                                 {"LastNameField", "Lopez"},
                                 {"PhoneField", "+599 9 555 0101"},
                                 {"EmailField", "ana.lopez@clinic.cw"},
                                 {"AgreeField", "Yes"},
                                 {"CreationDate", "2026-03-14"}}));
  // This preference is what makes the next start a signed-in one, so it must be stored once the
  // account is accepted.
  EXPECT_EQ(host->Prefs().GetString("Email"), "ana.lopez@clinic.cw");
  EXPECT_EQ(ModulesScript::firstName, "Ana");
  EXPECT_EQ(ModulesScript::lastName, "Lopez");
  EXPECT_EQ(ModulesScript::phone, "+599 9 555 0101");
  EXPECT_EQ(ModulesScript::email, "ana.lopez@clinic.cw");
  EXPECT_EQ(ModulesScript::agree, "Yes");
  EXPECT_FALSE(Flow<app::Registration>().registerScreen_3->Active());
  EXPECT_TRUE(Flow<app::Registration>().registerScreen_4->Active());
  // The profile is not downloaded: what the registration does not set stays as it was.
  EXPECT_EQ(Flow<app::Profile>().fullNameText->label->text, "Ana Lopez *");
  EXPECT_EQ(Flow<app::Profile>().bloodgroupText->label->text, "A-");
  EXPECT_EQ(Flow<app::Profile>().allergiesText->label->text, "Pollen");
  EXPECT_TRUE(RequestsTo("/backend/GetProfile.php").empty());
  EXPECT_EQ(RequestsTo("/backend/Images/Menu/imagemenu.jpg").size(), 1u);
  auto lines = LogTexts();
  // Other lines may come before the reply, so its position is looked up first. From there the
  // three lines must follow one another directly: the reply, the profile refresh, then the success
  // line.
  auto reply = std::find(lines.begin(), lines.end(), "New user");
  ASSERT_NE(reply, lines.end());
  EXPECT_EQ(std::vector<std::string>(reply, reply + 3),
            (std::vector<std::string>{"New user", "RefreshProfileData", "Registro exitoso"}));
  // A finished post has to leave the progress overlay hidden and the upload flag cleared.
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  EXPECT_FALSE(Flow<app::BackendExchange>().isUpload);
}

struct TakenAddress {
  const char* language;
  const char* message;
};

class TakenAddressTest : public RegistrationTest, public ::testing::WithParamInterface<TakenAddress> {};

// The refusal arrives with status 200, so only the reply text tells it from a success. The user
// stays on the third panel, and neither the preference nor the class-level address is set.
TEST_P(TakenAddressTest, ATakenAddressShowsItsMessageForThreeSecondsAndStoresNothing) {
  Start();
  ModulesScript::language = GetParam().language;
  Register("The email already exist!");
  ASSERT_TRUE(Settle());
  // The label's three seconds are measured from here. The checks at 2.9 and 3.1 seconds sit on
  // either side of the end, with a tenth of a second to spare for the length of a frame.
  const double replied = host->Runtime().Time();
  EXPECT_EQ(Flow<app::Registration>().debugRegister->label->text, GetParam().message);
  EXPECT_TRUE(Flow<app::Registration>().registerScreen_3->Active());
  EXPECT_FALSE(Flow<app::Registration>().registerScreen_4->Active());
  EXPECT_FALSE(host->Prefs().HasKey("Email"));
  EXPECT_FALSE(ModulesScript::email.has_value());
  auto lines = LogTexts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "El correo ya existe!"), lines.end());
  AdvanceTo(replied + 2.9);
  EXPECT_EQ(Flow<app::Registration>().debugRegister->label->text, GetParam().message);
  AdvanceTo(replied + 3.1);
  EXPECT_EQ(Flow<app::Registration>().debugRegister->label->text, "");
}

// English has its own message; the other two values both lead to the Papiamentu one, so that text
// is also the fallback when no language is held.
INSTANTIATE_TEST_SUITE_P(BothLanguages, TakenAddressTest,
                         ::testing::Values(TakenAddress{"English", "User already exsist"},
                                           TakenAddress{"Papiamentu", "‘User’ ta eksistí kaba"},
                                           TakenAddress{"", "‘User’ ta eksistí kaba"}));

TEST_F(RegistrationTest, NotAgreeingQuitsWithoutARequestOrAStoredPreference) {
  Start();
  ShowOnly(2);
  // The start may already have sent requests, so the test compares with this count instead of
  // expecting none.
  const std::size_t requestsBefore = server.Requests().size();
  platform::Runtime& runtime = host->Runtime();
  // The layout's own button, so its binding is what is tested.
  platform::Widget* notAgree = runtime.Resolve("RegisterScreen/registerScreen_3/buttonNotAgree");
  ASSERT_NE(notAgree, nullptr);
  // The click is only queued here and takes effect when frames run, hence the Frames call before
  // the checks.
  runtime.GetInput().QueueClick(notAgree);
  Frames(2);
  EXPECT_TRUE(runtime.QuitRequested());
  EXPECT_EQ(server.Requests().size(), requestsBefore);
  EXPECT_FALSE(host->Prefs().HasKey("Email"));
  EXPECT_FALSE(host->Prefs().HasKey("Views"));
}

TEST_F(RegistrationTest, AFailedPostShowsTheDisconnectOverlayAndStoresNothing) {
  Start();
  // The body is the one that means success, but the status is 500. The status must win: the
  // overlay shows, the panel stays and no address is stored.
  Register(ScriptedReply{500, "New user"});
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  EXPECT_TRUE(Flow<app::Registration>().registerScreen_3->Active());
  EXPECT_FALSE(host->Prefs().HasKey("Email"));
}

// The date is the UTC one, whatever the device's zone says.
struct Midnight {
  // The zone is the device's, utc is the moment the app starts, and date is what the post must
  // carry.
  const char* name;
  const char* zone;
  const char* utc;
  const char* date;
};

class MidnightTest : public RegistrationTest, public ::testing::WithParamInterface<Midnight> {
 protected:
  // The base class tears down first, so the app ends while the test's zone is still in force. Only
  // then is the zone released.
  void TearDown() override {
    RegistrationTest::TearDown();
    zone.reset();
  }
  // Built together with the fixture, and so before the test body launches the app. The optional
  // lets TearDown choose the moment of release, and std::in_place constructs the zone inside it
  // without a copy or move.
  std::optional<support::ScopedTimeZone> zone{std::in_place, GetParam().zone};
};

TEST_P(MidnightTest, TheCreationDateIsTheUtcDateOfThePost) {
  platform::WallTime start;
  ASSERT_TRUE(platform::ParseIsoUtc(GetParam().utc, start));
  Start(start);
  // Moves the virtual clock two seconds on before the post. A start at 23:59:59 on 28 February
  // 2026 then posts no earlier than 00:00:01 on 1 March, so a date taken at the start would be
  // wrong.
  AdvanceTo(2);
  Register("New user");
  ASSERT_TRUE(Settle());
  auto posts = RequestsTo("/backend/Register.php");
  ASSERT_EQ(posts.size(), 1u);
  // CreationDate is the last field of the post, so back() is enough to check its name and value.
  EXPECT_EQ(posts[0].form.back(), (std::pair<std::string, std::string>{"CreationDate", GetParam().date}));
}

// Tokyo is nine hours ahead of UTC, so 15:30 UTC on 31 December is 00:30 on 1 January there.
// Curacao is four hours behind, so 03:30 UTC on 1 January is 23:30 on 31 December there. In both
// rows a date taken from local time would differ from the expected one.
INSTANTIATE_TEST_SUITE_P(
    AroundMidnight, MidnightTest,
    ::testing::Values(
        // Just after local midnight east of UTC: UTC is still on the day before.
        Midnight{"EastAfterLocalMidnight", "Asia/Tokyo", "2026-12-31T15:30:00Z", "2026-12-31"},
        // Just before local midnight west of UTC: UTC is already on the next day.
        Midnight{"WestBeforeLocalMidnight", "America/Curacao", "2027-01-01T03:30:00Z", "2027-01-01"},
        // The virtual clock carries the post past midnight UTC.
        Midnight{"VirtualClockCrossesMidnight", "UTC", "2026-02-28T23:59:59Z", "2026-03-01"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kivora::testing
