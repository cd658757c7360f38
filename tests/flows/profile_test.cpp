// The profile: its download at a saved start, the display and the label pass, the edit form's
// save, and the photo (download, pick, upload).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/picker_controller_sprite.hpp"
#include "app/backend/profile.hpp"
#include "app/backend/profile_photo.hpp"
#include "app/i18n/language_script.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/device.hpp"
#include "platform/widget.hpp"
#include "support/scripted_server.hpp"
#include "support/test_pictures.hpp"

namespace kivora::testing {
namespace {

using app::ModulesScript;
using support::ScriptedReply;
using Form = std::vector<std::pair<std::string, std::string>>;

// Follows the user's profile from the backend's reply to the app's state, the widgets, the labels
// and the photo, with a scripted server and a picker driven by the test. A saved address makes the
// app request the profile as it launches, so the route and the preference must be in place before
// Start(). After a reply that reached the app, the display is refreshed and the photo is
// requested; a failed download stops before both. Edits and picks travel the other way, from the
// form or picker to an upload whose reply decides what the screen shows. ModulesScript holds the
// shared state as static members, which the tests both set and read.
constexpr const char* kEmail = "ana+lab@clinic.example";
// The path keeps the plus sign of the address, so an address altered on its way into the request
// would miss this route and the request counts taken from it.
constexpr const char* kPhotoPath = "/backend/Images/Profile/ana+lab@clinic.example.jpg";
// The look of the photo indicator without a photo; the pick test also uses it as a tint that the
// app has to remove.
constexpr platform::Color kGrey{0.5f, 0.5f, 0.5f, 1};
constexpr platform::Color kWhite{1, 1, 1, 1};

// The tests recognise these pictures by width and height, which survive JPEG compression while
// exact pixel values do not. The bytes are returned as a string because reply bodies and
// WritePick() take one.
std::string Jpeg(int w, int h, std::uint32_t seed = 1) {
  auto bytes = platform::EncodeJpeg(support::MakeTestImage(w, h, seed), 90);
  return std::string(bytes.begin(), bytes.end());
}

// Eleven fields, each closed by ";", which split into twelve pieces with an empty last one. The
// commas in the favorites, hide and allergies fields belong to the values and do not separate
// anything.
std::string Record(const std::string& language, const std::string& bloodgroup) {
  return "7;" + language + ";Ana;Lopez;555-0101;" + std::string(kEmail) + ";Yes;3,5,;2,;" + bloodgroup +
         ";Pollen, dust;";
}

// A picker that keeps what the app asked it to show.
class ShownPicker final : public platform::ImagePicker {
 public:
  // Just records the request and returns. The test plays the user's choice itself by calling
  // Complete() with a file path.
  void Show(const std::string& t, const std::string& output, int size) override {
    title = t;
    outputName = output;
    maxSize = size;
  }
  std::string title, outputName = "unset";
  int maxSize = 0;
};

class ProfileTest : public AppFixture {
 protected:
  // A saved start: the profile download begins while the app wakes.
  void Start(const std::string& email = kEmail) {
    // Saved before the launch because the app reads the address while waking and sends it as the
    // key of the download.
    SavePref("Email", email);
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    options.imagePicker = &picker;
    Launch(options);
    // These pointers belong to the app just launched, so a test that launches again gets new ones
    // through Start().
    language = canvas->GetComponent<app::LanguageScript>();
    sprite = canvas->GetComponent<app::PickerControllerSprite>();
  }
  void StartAndSettle(const std::string& profileReply) {
    // The route comes before Start(), which triggers the request. No photo is routed here, so
    // tests using this helper begin without a stored photo unless they add one.
    server.Route("POST", "/backend/GetProfile.php", ScriptedReply{200, profileReply});
    Start();
    ASSERT_TRUE(Settle());
    LogTexts();
  }
  std::vector<support::ReceivedRequest> RequestsTo(const std::string& path) const {
    return server.RequestsTo(path);
  }
  static const std::string& Text(const platform::Widget* widget) { return widget->label->text; }
  // The path has to name a widget of the loaded layout, since the result is dereferenced directly.
  platform::Widget& At(const std::string& path) { return *host->Runtime().Resolve(path); }
  bool HasLine(const std::string& text) {
    // Reading takes the lines out of the log, so a second call would search just what was logged
    // after the first.
    auto lines = LogTexts();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  // The icon and the caption beside it share one colour. The icon is compared by pointer, so it
  // must be the very picture held by ProfilePhoto and not one that looks the same.
  void ExpectLook(const platform::PicturePtr& icon, platform::Color color) {
    EXPECT_EQ(Flow<app::ProfilePhoto>().iconImage->image->picture, icon);
    EXPECT_EQ(Flow<app::ProfilePhoto>().iconImage->image->color, color);
    EXPECT_EQ(Flow<app::ProfilePhoto>().addPhotoText->label->color, color);
  }
  std::string WritePick(const std::string& name, const std::string& bytes) {
    auto path = dataDir / name;
    // Binary mode keeps the JPEG bytes unchanged on platforms that translate line ends. The
    // temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  support::ScriptedServer server;
  ShownPicker picker;
  app::LanguageScript* language = nullptr;
  app::PickerControllerSprite* sprite = nullptr;
};

struct ShownProfile {
  const char* name;
  std::string reply;
  // Planted before the reply arrives, to tell an index that the reply set from one that it left
  // alone.
  int previousBloodgroupValue;
  // What the state holds and the display shows afterwards.
  std::string language;
  int languageValue;
  std::string bloodgroup;
  int bloodgroupValue;
  std::string bloodCaption, phoneCaption;
  // The profile title as the label pass leaves it ("" when the code selects no language).
  std::string title;
};

class ShownProfileTest : public ProfileTest, public ::testing::WithParamInterface<ShownProfile> {};

// The delay of 50 ms keeps the reply on its way while the previous blood group index is planted
// and the overlay is checked. Settle() then lets the reply through.
TEST_P(ShownProfileTest, TheReplyFillsTheStateTheDisplayAndTheLanguage) {
  const ShownProfile& c = GetParam();
  server.Route("POST", "/backend/GetProfile.php",
               ScriptedReply::Delayed(c.reply, std::chrono::milliseconds(50)));
  Start();
  ModulesScript::bloodgroupValue = c.previousBloodgroupValue;
  // The download runs under the progress overlay.
  EXPECT_TRUE(Flow<app::BackendExchange>().isDownload);
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasProgress->Active());
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());

  auto posts = RequestsTo("/backend/GetProfile.php");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].form, (Form{{"IdEmail", kEmail}}));
  // Eleven closed fields and the empty piece after the last ";".
  EXPECT_EQ(Flow<app::Profile>().dataSplitProfile.size(), 12u);

  EXPECT_EQ(ModulesScript::idUserNumber, "7");
  EXPECT_EQ(ModulesScript::language, c.language);
  EXPECT_EQ(ModulesScript::firstName, "Ana");
  EXPECT_EQ(ModulesScript::lastName, "Lopez");
  EXPECT_EQ(ModulesScript::phone, "555-0101");
  EXPECT_EQ(ModulesScript::email, kEmail);
  EXPECT_EQ(ModulesScript::agree, "Yes");
  EXPECT_EQ(ModulesScript::favorites, "3,5,");
  EXPECT_EQ(ModulesScript::hide, "2,");
  EXPECT_EQ(ModulesScript::bloodgroup, c.bloodgroup);
  EXPECT_EQ(ModulesScript::allergies, "Pollen, dust");
  EXPECT_EQ(ModulesScript::languageValue, c.languageValue);
  EXPECT_EQ(ModulesScript::bloodgroupValue, c.bloodgroupValue);

  // The " *" is added for display; the names and address in the state, checked above, do not carry
  // it.
  EXPECT_EQ(Text(Flow<app::Profile>().fullNameText), "Ana Lopez *");
  EXPECT_EQ(Text(Flow<app::Profile>().fullNameField), "Ana Lopez *");
  EXPECT_EQ(Text(Flow<app::Profile>().emailText), std::string(kEmail) + " *");
  EXPECT_EQ(Text(Flow<app::Profile>().emailField), std::string(kEmail) + " *");
  EXPECT_EQ(Text(Flow<app::Profile>().languageText), c.language);
  EXPECT_EQ(Text(Flow<app::Profile>().phoneText), "555-0101");
  EXPECT_EQ(Text(Flow<app::Profile>().bloodgroupText), c.bloodgroup);
  EXPECT_EQ(Text(Flow<app::Profile>().allergiesText), "Pollen, dust");
  EXPECT_EQ(Text(Flow<app::Profile>().bloodgroupText2), c.bloodCaption);
  EXPECT_EQ(Text(Flow<app::Profile>().placeHolderPhone), c.phoneCaption);
  // The edit form is filled along with the view, so opening it later starts from the received
  // values.
  EXPECT_EQ(Flow<app::Profile>().dropLanguage->dropdown->value, c.languageValue);
  EXPECT_EQ(Flow<app::Profile>().dropBloodgroup->dropdown->value, c.bloodgroupValue);
  EXPECT_EQ(Flow<app::Profile>().inputPhone->input->text, "555-0101");
  EXPECT_EQ(Flow<app::Profile>().inputAllergies->input->text, "Pollen, dust");
  EXPECT_EQ(Text(language->Keyed("profileTitle1")), c.title);
  // The tag carries the language text as received, even one that selects no labels.
  EXPECT_EQ(host->Push().Tags().at("languageTagName"), c.language);
}

// In the first, second and fourth cases the planted index differs from the expected one (0 to 4, 5
// to 0, 0 to 1), so a lookup that did nothing would show. The unknown group plants 6 and expects
// 6. For the language dropdown, English is 0 and the other texts here give 1.
INSTANTIATE_TEST_SUITE_P(
    Replies, ShownProfileTest,
    ::testing::Values(ShownProfile{"EnglishAMinus", Record("English", "A-"), 0, "English", 0, "A-", 4,
                                   "Bloodgroup:", "Phone:", "Profile"},
                      ShownProfile{"PapiamentuUnset", Record("Papiamentu", "Bloodgroup"), 5, "Papiamentu", 1,
                                   "Bloodgroup", 0, "Sanger grupo:", "bèl:", "Profil"},
                      // A text outside the table is shown as received and keeps the dropdown's index.
                      ShownProfile{"UnknownBloodgroup", Record("English", "A pos"), 6, "English", 0, "A pos",
                                   6, "Bloodgroup:", "Phone:", "Profile"},
                      // Any other code reads as Papiamentu for captions and dropdown, is stored as received,
                      // and selects no labels in the pass.
                      ShownProfile{"OtherLanguageCode", Record("Papiamento", "O+"), 0, "Papiamento", 1, "O+",
                                   1, "Sanger grupo:", "bèl:", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The link goes by the exact language text. The last case differs from the second by one letter
// and opens nothing, although the captions and the dropdown treat it as Papiamentu.
TEST_F(ProfileTest, ThePrivacyLinkOpensThePageOfTheLanguageOrNothing) {
  StartAndSettle(Record("English", "A-"));
  struct Case {
    const char* language;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"English", {"https://www.orvanta.example/privacy-policy/"}},
      {"Papiamentu", {"https://www.orvanta.example/pap/maneho-di-privacidad/"}},
      {"", {}},
      {"Papiamento", {}},
  };
  platform::Runtime& runtime = host->Runtime();
  for (const auto& c : cases) {
    // Set directly in the state, without a label pass: the page is chosen from the state at the
    // time of the tap.
    app::ModulesScript::language = c.language;
    host->UrlOpener().Take();
    runtime.GetInput().QueueClick(&At("Profile/profilerScreen_1/buttonPrivacyLink"));
    Frames(1);
    EXPECT_EQ(host->UrlOpener().Take(), c.opened) << "language \"" << c.language << "\"";
  }
}

TEST_F(ProfileTest, AFailedDownloadFallsBackToEnglishAndKeepsTheProfile) {
  // The failed reply carries a complete record in another language, so any use of its body would
  // show in the state.
  server.Route("POST", "/backend/GetProfile.php", ScriptedReply{500, Record("Papiamentu", "O+")});
  Start();
  // Set after the start so that the fall back to English is a visible change and not just a value
  // left as it was.
  ModulesScript::language = "Papiamentu";
  ASSERT_TRUE(Settle());
  EXPECT_EQ(ModulesScript::language, "English");
  EXPECT_FALSE(ModulesScript::firstName.has_value());
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  EXPECT_FALSE(Flow<app::BackendExchange>().isDownload);
  EXPECT_EQ(Text(language->Keyed("profileTitle1")), "Profile");
  auto lines = LogTexts();
  auto error = std::find(lines.begin(), lines.end(), "500 Internal Server Error");
  ASSERT_NE(error, lines.end());
  // Makes sure there is a following line before it is read; the message has to come directly after
  // the status.
  ASSERT_NE(error + 1, lines.end());
  EXPECT_EQ(*(error + 1), "No se pudo conectar al servidor");
  // Neither the display nor the photo follows a failed download.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "RefreshProfileData"), lines.end());
  EXPECT_TRUE(RequestsTo(kPhotoPath).empty());
}

// The replies split into one and four pieces, short of the twelve of a whole record. If the second
// were applied in part, the language would become English and the first name Ana, which the
// planted values and the checks below would reveal.
TEST_F(ProfileTest, AReplyWithoutAWholeRecordLeavesTheStateAndStillRefreshes) {
  for (const std::string reply : {"", "7;English;Ana;"}) {
    SCOPED_TRACE(reply);
    // The server outlives each app in this loop, so the photo request is counted against the
    // number before this pass.
    const std::size_t photoRequests = RequestsTo(kPhotoPath).size();
    server.Route("POST", "/backend/GetProfile.php", ScriptedReply{200, reply});
    Start();
    ModulesScript::language = "Papiamentu";
    ModulesScript::allergies = "kept";
    ASSERT_TRUE(Settle());
    // This address comes from the saved preference, not from the reply.
    EXPECT_EQ(ModulesScript::email, kEmail);
    EXPECT_FALSE(ModulesScript::firstName.has_value());
    EXPECT_EQ(ModulesScript::language, "Papiamentu");
    EXPECT_EQ(ModulesScript::allergies, "kept");
    // The backend answered: no disconnect overlay; the display, photo and labels follow the state.
    EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());
    // The unset first and last names count as empty: the space that joins them and the one before
    // the star remain.
    EXPECT_EQ(Text(Flow<app::Profile>().fullNameText), "  *");
    EXPECT_EQ(Text(Flow<app::Profile>().allergiesText), "kept");
    EXPECT_EQ(Text(language->Keyed("profileTitle1")), "Profil");
    EXPECT_EQ(RequestsTo(kPhotoPath).size(), photoRequests + 1);
    // Taken from the log itself because LogTexts() gives just the texts, and the level matters
    // here.
    auto lines = host->Log().Take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const auto& line) { return line.level == platform::LogLevel::Error; }));
    host.reset();
  }
}

// One save: the server's reply, the index picked in the blood group dropdown, the text that index
// must post, and whether the form closes and returns to the view.
struct Save {
  const char* name;
  ScriptedReply reply;
  int bloodgroupIndex;
  std::string postedBloodgroup;
  bool backToView;
};

class SaveTest : public ProfileTest, public ::testing::WithParamInterface<Save> {};

TEST_P(SaveTest, TheFormGoesToTheStateTheLabelsSwitchAtOnceAndOnlyTheExactReplyCloses) {
  const Save& c = GetParam();
  StartAndSettle(Record("English", "A-"));
  server.Route("POST", "/backend/UpdateProfile.php", c.reply);
  // Click() on the button runs its handler directly, without the input queue or a frame. That is
  // why the screens here, and the language after the save below, can be checked at once.
  At("Profile/profilerScreen_1/buttonChange").button->Click();
  ASSERT_TRUE(Flow<app::Profile>().profilerScreen_2->Active());
  ASSERT_FALSE(Flow<app::Profile>().profilerScreen_1->Active());

  // Index 1 is Papiamentu, while the profile was loaded in English, so the switch shows in the
  // title before any reply.
  Flow<app::Profile>().dropLanguage->dropdown->value = 1;
  Flow<app::Profile>().inputPhone->input->text = "555-9999";
  Flow<app::Profile>().dropBloodgroup->dropdown->value = c.bloodgroupIndex;
  // A cleared field is still posted, as an empty value, and does not fall back to the old text.
  Flow<app::Profile>().inputAllergies->input->text = "";
  At("Profile/profilerScreen_2/buttonSave").button->Click();
  // Before the backend has answered.
  EXPECT_EQ(ModulesScript::language, "Papiamentu");
  EXPECT_EQ(Text(language->Keyed("profileTitle1")), "Profil");
  EXPECT_TRUE(Flow<app::BackendExchange>().isUpload);
  ASSERT_TRUE(Settle());

  auto posts = RequestsTo("/backend/UpdateProfile.php");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].form, (Form{{"EmailField", kEmail},
                                 {"LanguageField", "Papiamentu"},
                                 {"PhoneField", "555-9999"},
                                 {"BloodgroupField", c.postedBloodgroup},
                                 {"AllergiesField", ""}}));
  EXPECT_FALSE(Flow<app::BackendExchange>().isUpload);
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  // The overlay stands for a failed request. A refusal with status 200 leaves the form open but
  // does not show it.
  EXPECT_EQ(Flow<app::BackendExchange>().canvasDisconnect->Active(), c.reply.status >= 400);
  // A refused or failed save keeps the edited values.
  EXPECT_EQ(ModulesScript::phone, "555-9999");
  EXPECT_EQ(ModulesScript::bloodgroup, c.postedBloodgroup);
  EXPECT_EQ(Flow<app::Profile>().profilerScreen_1->Active(), c.backToView);
  EXPECT_EQ(Flow<app::Profile>().profilerScreen_2->Active(), !c.backToView);
  // The view keeps the old number until the save is accepted, although the state already holds the
  // new one.
  EXPECT_EQ(Text(Flow<app::Profile>().phoneText), c.backToView ? "555-9999" : "555-0101");
  if (c.backToView) {
    EXPECT_EQ(Text(Flow<app::Profile>().bloodgroupText), c.postedBloodgroup);
    EXPECT_EQ(Text(Flow<app::Profile>().placeHolderPhone), "bèl:");
  }
}

// Closing takes both a good status and the exact text: one added line break keeps the form open,
// and so does the right text sent with 503. Index 7 posts AB+ and 2 posts O-, while 12 has no
// entry and leaves the A- loaded at the start.
INSTANTIATE_TEST_SUITE_P(
    Replies, SaveTest,
    ::testing::Values(Save{"Saved", ScriptedReply{200, "Edicion Exitosa"}, 7, "AB+", true},
                      Save{"TrailingLineBreak", ScriptedReply{200, "Edicion Exitosa\n"}, 7, "AB+", false},
                      Save{"Refused", ScriptedReply{200, "Email don't exist!"}, 2, "O-", false},
                      Save{"Unreachable", ScriptedReply{503, "Edicion Exitosa"}, 2, "O-", false},
                      // An index outside the table keeps the text it had.
                      Save{"IndexOutsideTheTable", ScriptedReply{200, "Edicion Exitosa"}, 12, "A-", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTest, TheStoredPhotoIsShownOrTheIndicatorTurnsGrey) {
  // No photo stored: the grey outline, and the widgets keep what they showed.
  StartAndSettle(Record("English", "O+"));
  // The one photo request was made by the start itself, following the profile.
  ASSERT_EQ(RequestsTo(kPhotoPath).size(), 1u);
  ExpectLook(Flow<app::ProfilePhoto>().iconGrayLine, kGrey);
  EXPECT_EQ(Flow<app::ProfilePhoto>().imageProfile->image->picture, nullptr);
  // A missing photo is a normal state of a profile and is not treated as a lost connection.
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  EXPECT_FALSE(Flow<app::BackendExchange>().isDownload);

  server.Route("GET", kPhotoPath, ScriptedReply{200, Jpeg(96, 64), "image/jpeg"});
  Flow<app::ProfilePhoto>().DownloadProfileImage();
  EXPECT_TRUE(Flow<app::BackendExchange>().isDownload);
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(Flow<app::BackendExchange>().isDownload);
  const auto& shown = Flow<app::ProfilePhoto>().imageProfile->image->picture;
  ASSERT_NE(shown, nullptr);
  // Unequal sides, so that swapped width and height would show.
  EXPECT_EQ(shown->Width(), 96);
  EXPECT_EQ(shown->Height(), 64);
  // Both widgets share one picture object; the comparison is by pointer.
  EXPECT_EQ(Flow<app::ProfilePhoto>().imageProfile2->image->picture, shown);
  EXPECT_EQ(Flow<app::ProfilePhoto>().imageProfile2->image->color, kWhite);
  ExpectLook(Flow<app::ProfilePhoto>().iconWhiteFill, kWhite);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Descargando imagen de perfil"});
}

TEST_F(ProfileTest, APickIsShownAndUploadedAtOnceUnderTheAddressWithItsPlus) {
  StartAndSettle(Record("English", "O+"));
  server.Route("POST", "/backend/UploadImageProfile.php", ScriptedReply{200, "Image uploaded"});
  // Tinted first, so that the white checked below can be seen to come from the tap.
  Flow<app::ProfilePhoto>().imageProfile->image->color = kGrey;
  At("Profile/profilerScreen_1/buttonAddPhoto").button->Click();
  EXPECT_EQ(picker.title, "Select Image");
  EXPECT_EQ(picker.maxSize, 1024);
  EXPECT_EQ(Flow<app::ProfilePhoto>().imageProfile->image->color, kWhite);
  // The tap also tells the picker's component which widget is to receive the picture.
  EXPECT_EQ(sprite->profileImage, Flow<app::ProfilePhoto>().imageProfile);

  // Stands for the user's choice; the upload follows without a further tap.
  picker.Complete(WritePick("picked.jpg", Jpeg(120, 90, 4)));
  ASSERT_TRUE(Settle());
  ASSERT_NE(Flow<app::ProfilePhoto>().imageProfile->image->picture, nullptr);
  auto uploads = RequestsTo("/backend/UploadImageProfile.php");
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].form.size(), 1u);
  EXPECT_EQ(uploads[0].form[0].first, "frameCount");
  // The value depends on how many frames have run, so it is just required to be positive.
  EXPECT_GT(std::stoull(uploads[0].form[0].second), 0u);
  ASSERT_EQ(uploads[0].files.size(), 1u);
  const support::ReceivedFile& file = uploads[0].files[0];
  EXPECT_EQ(file.name, "file");
  EXPECT_EQ(file.fileName, "ana+lab@clinic.example.jpg");
  EXPECT_EQ(file.contentType, "image/jpg");
  // The upload is decoded and compared by size, so the check does not depend on whether the picked
  // file's bytes were sent unchanged.
  auto sent = platform::DecodeJpeg(std::vector<std::uint8_t>(file.content.begin(), file.content.end()));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->width, 120);
  EXPECT_EQ(sent->height, 90);
  // No new download is needed for the indicator to turn white.
  ExpectLook(Flow<app::ProfilePhoto>().iconWhiteFill, kWhite);
  EXPECT_EQ(Flow<app::ProfilePhoto>().imageProfile2->image->picture,
            Flow<app::ProfilePhoto>().imageProfile->image->picture);
  // Still the single request of the start: the new look comes from the upload's success.
  EXPECT_EQ(RequestsTo(kPhotoPath).size(), 1u);
  auto lines = LogTexts();
  ASSERT_GE(lines.size(), 2u);
  // The server's reply text is logged first and the app's own message after it.
  EXPECT_EQ(lines[lines.size() - 2], "Image uploaded");
  EXPECT_EQ(lines.back(), "Image Profile JPG Uploaded!");
}

// The main picture changes when the file is picked, before the outcome of the upload is known. The
// second widget and the indicator wait for success, so here they keep what the start without a
// photo gave them: no picture and grey.
TEST_F(ProfileTest, AnOfflineUploadShowsThePickButLeavesMirrorAndIndicator) {
  StartAndSettle(Record("English", "O+"));
  server.Route("POST", "/backend/UploadImageProfile.php", ScriptedReply{502, "down"});
  picker.Complete(WritePick("picked.jpg", Jpeg(50, 40)));
  ASSERT_TRUE(Settle());
  ASSERT_NE(Flow<app::ProfilePhoto>().imageProfile->image->picture, nullptr);
  EXPECT_EQ(Flow<app::ProfilePhoto>().imageProfile->image->picture->Width(), 50);
  EXPECT_EQ(Flow<app::ProfilePhoto>().imageProfile2->image->picture, nullptr);
  ExpectLook(Flow<app::ProfilePhoto>().iconGrayLine, kGrey);
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  EXPECT_FALSE(HasLine("Image Profile JPG Uploaded!"));
}

TEST_F(ProfileTest, AnUnreadablePickIsLoggedAsAnErrorAndIgnored) {
  StartAndSettle(Record("English", "O+"));
  server.Route("POST", "/backend/UploadImageProfile.php", ScriptedReply{200, "Image uploaded"});
  // One path has no file behind it, the other leads to a file that cannot be decoded. Both must
  // end in the same error.
  for (const std::string& path :
       {(dataDir / "missing.jpg").string(), WritePick("notes.jpg", "not a picture")}) {
    SCOPED_TRACE(path);
    picker.Complete(path);
    ASSERT_TRUE(Settle());
    // Extra frames give a late upload or a second log line the chance to appear before the checks.
    Frames(2);
    auto lines = host->Log().Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, platform::LogLevel::Error);
    EXPECT_EQ(lines[0].text, "Failed to load texture url:file://" + path);
  }
  EXPECT_EQ(Flow<app::ProfilePhoto>().imageProfile->image->picture, nullptr);
  // The route would have accepted an upload, so the empty list shows that neither pass sent one.
  EXPECT_TRUE(RequestsTo("/backend/UploadImageProfile.php").empty());
}

}  // namespace
}  // namespace kivora::testing
