/*
 * Drives the account endpoints over HTTP: registering, signing in with mailed codes, editing
 * profiles and lists, uploading photos, and the limits on registrations. Most tests share a
 * fixture that starts a server and one client. The client keeps the session that Register or
 * CheckCode hands it, so registering comes first and the personal requests after it ride on that
 * session. A sign-in test asks for a code, reads it from the mail the server sent and posts it
 * back, since the code in the request itself has no effect. A derived fixture lets requests
 * without a session through, to reach answers that would otherwise be a 401. The registration
 * limits run one table of steps against a server in this process and against one started as its
 * own process.
 */
#include "test_server.hpp"

#include "server/account_limits.hpp"
#include "server/jpeg_codec.hpp"
#include "support/server_process.hpp"

#include <gtest/gtest.h>

namespace kivora::server::test {
namespace {

// Expected profiles spell this address out, and the access log test searches for its local part as
// a literal, so a change here has to be made there too.
constexpr const char* kEmail = "ana.martis@orvanta.example";

// Codes may be asked for again at once; the repeat window has tests of its own.
ServerSettings WithoutRepeatWindow() {
  // Starts from the server's defaults and changes the code mail limits alone, so the other limits
  // stay in force in the tests that use this.
  ServerSettings settings;
  settings.codeMail.repeatWindowSeconds = 0;
  // One client plays every device here; its share of an address's mails has tests of its own.
  settings.codeMail.mailsPerAddressPerClient = settings.codeMail.mailsPerAddress;
  return settings;
}

// GoogleTest builds a new fixture for every test, so each starts with a server of its own and no
// accounts or mails left by another. The helpers return only the reply's body; a test that cares
// about the status posts the form itself.
class AccountFlowTest : public ::testing::Test {
 protected:
  // The default argument lets the test macros build the fixture without arguments, while a derived
  // fixture can pass other settings.
  explicit AccountFlowTest(ServerSettings settings = WithoutRepeatWindow()) : server(std::move(settings)) {}
  TestServer server;
  // Must stay below the server: members are initialised in order of declaration, and this one asks
  // the running server for a client. On the way out the client is destroyed first.
  TestClient client = server.Client();

  // The reply is one record split by ';'. Counting from 0, the tests read the first name at 2, the
  // phone at 4, the address at 5, the favourites at 7 and the deleted list at 8.
  std::string Profile(const std::string& email) {
    return client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).body;
  }
  // The posted code is a field the app sends; the server mails one of its own making, so a test
  // has to take the real code from the mail.
  std::string SendCode(const std::string& email, const std::string& postedCode = "111111") {
    return client.PostForm("/backend/SendCode.php", {{"Email", email}, {"Code", postedCode}}).body;
  }
  std::string CheckCode(const std::string& email, const std::string& code) {
    return client.PostForm("/backend/CheckCode.php", {{"Code", code}, {"Email", email}}).body;
  }
  // A six-digit code that is certainly not `code`.
  static std::string Other(const std::string& code) {
    // Changing the first digit is enough: "123456" gives "223456", and "912345" wraps round to
    // "012345" so that the result still has six digits. The code must not be empty. The same input
    // gives the same wrong code, so a loop over this repeats one guess.
    std::string other = code;
    other[0] = code[0] == '9' ? '0' : static_cast<char>(code[0] + 1);
    return other;
  }
};

TEST_F(AccountFlowTest, RegisteringAnAddressTwiceAnswersThatItExistsAndKeepsTheFirstAccount) {
  auto first = client.PostForm("/backend/Register.php", Registration(kEmail, "Papiamentu", "Ana"));
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body, "The email already exist!");
  auto second = client.PostForm("/backend/Register.php", Registration(kEmail, "English", "Eva"));
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "The email already exist!");
  // The second registration carried another first name, so the old one here shows that it
  // overwrote nothing.
  EXPECT_EQ(SplitKeepEmpty(Profile(kEmail), ";")[2], "Ana");
}

TEST_F(AccountFlowTest, AnAddressFindsItsAccountInAnyCaseAndTheAccountKeepsItsSpelling) {
  const std::string registered = "Ana@Example.com";
  ASSERT_NE(client.PostForm("/backend/Register.php", Registration(registered)).body,
            "The email already exist!");
  // Counts the mails sent so far to the registered address. Earlier mails stay in the list, so
  // round n expects n codes and uses the last one.
  std::size_t mails = 0;
  for (const std::string spelling :
       {"ana@example.com", "ANA@EXAMPLE.COM", "aNa@eXaMpLe.CoM", "Ana@Example.com"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(client.PostForm("/backend/Register.php", Registration(spelling, "English", "Eva")).body,
              "The email already exist!");
    ASSERT_EQ(SendCode(spelling), "Email sent");
    // The code goes to the address as registered.
    auto codes = server.MailedCodes(registered, ++mails);
    ASSERT_EQ(codes.size(), mails);
    EXPECT_EQ(CheckCode(spelling, codes.back()), "Correct!");
    // The spelling itself is the value written, so a value left from the round before cannot pass
    // for this round's update.
    client.PostForm("/backend/UpdateFavorites.php",
                    {{"IdEmail", spelling}, {"NewFavorites", spelling + ","}});
    client.PostForm("/backend/UpdateDelete.php", {{"IdEmail", spelling}, {"NewDelete", spelling + ";"}});
    EXPECT_EQ(client
                  .PostForm("/backend/UpdateProfile.php", {{"EmailField", spelling},
                                                           {"LanguageField", "English"},
                                                           {"PhoneField", spelling},
                                                           {"BloodgroupField", "A+"},
                                                           {"AllergiesField", ""}})
                  .body,
              "Edicion Exitosa");
    // Empty pieces are kept, otherwise an empty list or phone would move the later fields to lower
    // indexes.
    auto profile = SplitKeepEmpty(Profile(spelling), ";");
    ASSERT_GE(profile.size(), 9u);
    EXPECT_EQ(profile[2], "Ana");
    EXPECT_EQ(profile[4], spelling);
    // Every request of this round used another spelling or the same one, yet the stored address
    // remains as it was first typed.
    EXPECT_EQ(profile[5], registered);
    EXPECT_EQ(profile[7], spelling + ",");
  }
  EXPECT_EQ(server.Store().Accounts().Count(), 1);
  // Only letters A to Z are folded; an address that differs otherwise is another one, which Ana's
  // session does not open.
  for (const std::string other : {"ana@example.co", "ána@example.com", "Ana@Example.com "}) {
    EXPECT_EQ(client.PostForm("/backend/GetProfile.php", {{"IdEmail", other}}).status, 401) << other;
  }
}

// The protocol's own answers to requests that name no account of theirs, as a server that lets
// requests without a session through (--allow-anonymous-personal-requests) still gives them.
ServerSettings AllowingAnonymousRequests() {
  // Builds on the other settings, so these tests may also ask for codes again without waiting.
  ServerSettings settings = WithoutRepeatWindow();
  settings.sessions.allowAnonymousPersonalRequests = true;
  return settings;
}

class AnonymousAccountFlowTest : public AccountFlowTest {
 protected:
  // The settings have to go through the base constructor, because the server is started there,
  // before this class's own part exists.
  AnonymousAccountFlowTest() : AccountFlowTest(AllowingAnonymousRequests()) {}
  // Registers, then sends no session, as an app from before sessions would.
  void RegisterWithoutSession(const std::string& email) {
    client.PostForm("/backend/Register.php", Registration(email));
    client.UseSession("");
  }
};

TEST_F(AccountFlowTest, NewAccountStartsWithItsLanguageDefaultBloodGroupAndEmptyLists) {
  client.PostForm("/backend/Register.php", Registration(kEmail, "Papiamentu"));
  // Both lists and the allergies are empty, and "Bloodgroup" stands where no blood group was
  // chosen. The closing ';' makes a split yield twelve pieces, the last one empty.
  EXPECT_EQ(Profile(kEmail),
            "1;Papiamentu;Ana;Martis;+599 9 555 0123;ana.martis@orvanta.example;Yes;;;Bloodgroup;;");
}

TEST_F(AnonymousAccountFlowTest, UnknownAddressGetsAnEmptyProfile) {
  RegisterWithoutSession(kEmail);
  // A client signed in to another account gets a 401 for an address like this, so the empty answer
  // is reached only without a session on a server that allows it.
  EXPECT_EQ(Profile("someone.else@orvanta.example"), "");
}

TEST_F(AccountFlowTest, MailedCodeSignsInOnceAndThePostedCodeIsNeverTrusted) {
  client.PostForm("/backend/Register.php", Registration(kEmail));
  ASSERT_EQ(SendCode(kEmail, "123456"), "Email sent");
  std::string mailed = server.MailedCode(kEmail);
  ASSERT_EQ(mailed.size(), 6u);
  // Matched up to the line end, so extra text after the address in the From header would fail too.
  EXPECT_NE(server.MailText(kEmail).find("From: Orvanta Laboratory <no-reply@orvanta.example>\r\n"),
            std::string::npos);
  // The server's code may happen to equal the posted one. Trying it would then sign in and use it
  // up, and the check that follows would fail for no real reason.
  if (mailed != "123456") {
    EXPECT_EQ(CheckCode(kEmail, "123456"), "Don't correct!");
  }
  EXPECT_EQ(CheckCode(kEmail, mailed), "Correct!");
  EXPECT_EQ(CheckCode(kEmail, mailed), "Don't correct!") << "a code signs in only once";
}

TEST_F(AccountFlowTest, CodeForUnregisteredAddressIsNeitherMailedNorAccepted) {
  EXPECT_EQ(SendCode("nobody@orvanta.example"), "Email don't exist!");
  // The answer alone would not show whether a mail went out, so the count is checked as well.
  EXPECT_EQ(server.MailCount(), 0u);
  EXPECT_EQ(CheckCode("nobody@orvanta.example", "111111"), "Don't correct!");
}

TEST_F(AccountFlowTest, FifthWrongAttemptEndsTheCodeEvenForTheRightOneAfterwards) {
  client.PostForm("/backend/Register.php", Registration(kEmail));
  SendCode(kEmail);
  std::string mailed = server.MailedCode(kEmail);
  // All four attempts post the same wrong code.
  for (int attempt = 0; attempt < 4; ++attempt) EXPECT_EQ(CheckCode(kEmail, Other(mailed)), "Don't correct!");
  EXPECT_EQ(CheckCode(kEmail, mailed), "Correct!") << "four wrong attempts leave the code usable";

  // The sign-in above used up the first code, so the limit of five needs a new one.
  SendCode(kEmail);
  // The first mail is still in the list, so two codes are expected and the newer one is last.
  mailed = server.MailedCodes(kEmail, 2).back();
  // The fifth failure is the one that ends the code. Repeats of one wrong guess count separately,
  // otherwise the right code would still work on the next line.
  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(CheckCode(kEmail, Other(mailed)), "Don't correct!");
  EXPECT_EQ(CheckCode(kEmail, mailed), "Don't correct!");
}

TEST_F(AccountFlowTest, EitherCodeOfTwoRequestsInARowSignsInAndUsesUpBoth) {
  // A sign-in uses up every code, so each code is tried on a server of its own.
  for (std::size_t typed : {0u, 1u}) {
    SCOPED_TRACE("code " + std::to_string(typed));
    // Separate from the fixture's server, which this test leaves idle. It needs the same settings,
    // or the second request for a code would fall within the repeat window.
    TestServer own(WithoutRepeatWindow());
    TestClient app = own.Client();
    app.PostForm("/backend/Register.php", Registration(kEmail));
    auto send = [&] { return app.PostForm("/backend/SendCode.php", {{"Email", kEmail}}).body; };
    auto check = [&](const std::string& code) {
      return app.PostForm("/backend/CheckCode.php", {{"Code", code}, {"Email", kEmail}}).body;
    };
    ASSERT_EQ(send(), "Email sent");
    ASSERT_EQ(send(), "Email sent");
    auto codes = own.MailedCodes(kEmail, 2);
    ASSERT_EQ(codes.size(), 2u);
    // Index 0 is the older code and 1 the newer, so the two rounds show that a second request does
    // not cancel the first code.
    EXPECT_EQ(check(codes[typed]), "Correct!");
    // No wrong attempt came before this one, so the refusal comes from the sign-in with the other
    // code and not from the attempt limit.
    EXPECT_EQ(check(codes[1 - typed]), "Don't correct!");
  }
}

TEST_F(AccountFlowTest, ProfileEditRoundTripsAndLeavesTheOtherFieldsAlone) {
  client.PostForm("/backend/Register.php", Registration(kEmail));
  // Gives the account a favourite that the profile form does not carry, so an edit that wrote the
  // whole record afresh would be seen to lose it.
  client.PostForm("/backend/UpdateFavorites.php", {{"IdEmail", kEmail}, {"NewFavorites", "3,"}});
  auto reply = client.PostForm("/backend/UpdateProfile.php", {{"EmailField", kEmail},
                                                              {"LanguageField", "Papiamentu"},
                                                              {"PhoneField", "+599 9 555 0199"},
                                                              {"BloodgroupField", "AB-"},
                                                              {"AllergiesField", "pinda, lechi"}});
  EXPECT_EQ(reply.body, "Edicion Exitosa");
  EXPECT_EQ(Profile(kEmail),
            "1;Papiamentu;Ana;Martis;+599 9 555 0199;ana.martis@orvanta.example;"
            "Yes;3,;;AB-;pinda, lechi;");

  // Empty values are real edits: they clear the phone and allergies set above instead of leaving
  // them, and "Bloodgroup" puts the blood group back to its starting value.
  reply = client.PostForm("/backend/UpdateProfile.php", {{"EmailField", kEmail},
                                                         {"LanguageField", "English"},
                                                         {"PhoneField", ""},
                                                         {"BloodgroupField", "Bloodgroup"},
                                                         {"AllergiesField", ""}});
  EXPECT_EQ(reply.body, "Edicion Exitosa");
  EXPECT_EQ(Profile(kEmail), "1;English;Ana;Martis;;ana.martis@orvanta.example;Yes;3,;;Bloodgroup;;");
}

TEST_F(AccountFlowTest, FavouriteAndDeletedListsAreStoredWholeAndIndependently) {
  client.PostForm("/backend/Register.php", Registration(kEmail));
  client.PostForm("/backend/UpdateFavorites.php", {{"IdEmail", kEmail}, {"NewFavorites", "3,12,"}});
  client.PostForm("/backend/UpdateDelete.php", {{"IdEmail", kEmail}, {"NewDelete", "7,"}});
  // Replaces "3,12," with a shorter list. Were the lists merged, the 3 would survive; were they
  // stored together, the deleted "7," would be lost.
  client.PostForm("/backend/UpdateFavorites.php", {{"IdEmail", kEmail}, {"NewFavorites", "12,"}});
  auto pieces = SplitKeepEmpty(Profile(kEmail), ";");
  ASSERT_EQ(pieces.size(), 12u);
  EXPECT_EQ(pieces[7], "12,");
  EXPECT_EQ(pieces[8], "7,");
}

TEST_F(AnonymousAccountFlowTest, UpdatesForAnUnknownAddressChangeNothing) {
  RegisterWithoutSession(kEmail);
  // Read after the session is dropped, which works because this fixture's server answers such
  // requests; the same read at the end is compared with it.
  const std::string before = Profile(kEmail);
  const std::string stranger = "stranger@orvanta.example";
  EXPECT_EQ(
      client.PostForm("/backend/UpdateFavorites.php", {{"IdEmail", stranger}, {"NewFavorites", "1,"}}).body,
      "Email don't exist!");
  EXPECT_EQ(client.PostForm("/backend/UpdateDelete.php", {{"IdEmail", stranger}, {"NewDelete", "1,"}}).body,
            "Email don't exist!");
  // Only the success text is ruled out, so the wording of the failure is left open.
  EXPECT_NE(client
                .PostForm("/backend/UpdateProfile.php", {{"EmailField", stranger},
                                                         {"LanguageField", "English"},
                                                         {"PhoneField", "1"},
                                                         {"BloodgroupField", "O+"},
                                                         {"AllergiesField", ""}})
                .body,
            "Edicion Exitosa");
  EXPECT_EQ(Profile(kEmail), before);
}

TEST_F(AnonymousAccountFlowTest, MissingFieldGetsTheFlowsNotFoundAnswerAndChangesNothing) {
  RegisterWithoutSession(kEmail);
  const std::string before = Profile(kEmail);
  struct Case {
    const char* path;
    Fields fields;
    int status;
    const char* body;  // nullptr: any text but the success text
  };
  // Each row leaves out at least one field that the request needs. The rows share one server and
  // one account, which works because none of them may change anything.
  const Case cases[] = {
      {"/backend/SendCode.php", {{"Code", "123456"}}, 200, "Email don't exist!"},
      {"/backend/CheckCode.php", {{"Email", kEmail}}, 200, "Don't correct!"},
      {"/backend/CheckCode.php", {{"Code", "123456"}}, 200, "Don't correct!"},
      {"/backend/GetProfile.php", {}, 200, ""},
      {"/backend/UpdateFavorites.php", {{"NewFavorites", "1,"}}, 200, "Email don't exist!"},
      {"/backend/UpdateFavorites.php", {{"IdEmail", kEmail}}, 200, nullptr},
      {"/backend/UpdateDelete.php", {{"IdEmail", kEmail}}, 200, nullptr},
      {"/backend/UpdateProfile.php", {{"EmailField", kEmail}, {"PhoneField", "1"}}, 200, nullptr},
      {"/backend/Messages.php", {}, 200, ""},
      {"/backend/GetFavorites.php", {{"Language", "English"}}, 200, ""},
      {"/backend/NewBotika.php", {{"Month", "march"}}, 200, ""},
      {"/backend/GetPrivacy.php", {}, 200, ""},
      // Any 200 reply to Register counts as success in the app, so a registration without an
      // address must fail with an error status.
      {"/backend/Register.php", {{"FirsNameField", "Ana"}}, 400, nullptr},
  };
  for (const auto& c : cases) {
    auto reply = client.PostForm(c.path, c.fields);
    EXPECT_EQ(reply.status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(reply.body, c.body) << c.path;
    } else {
      EXPECT_NE(reply.body, "Edicion Exitosa") << c.path;
    }
  }
  // Several rows leave the reply's text open, so this comparison is what shows that an update with
  // a missing value did not blank the stored one.
  EXPECT_EQ(Profile(kEmail), before);
  EXPECT_EQ(server.MailCount(), 0u);
}

TEST_F(AccountFlowTest, AccessLogHasOneLinePerRequestAndNoFormValuesCodesOrSessions) {
  // Declared outside the block because the log can be read only after the client in it is gone,
  // and the values are searched for then.
  std::string mailed, registered, signedIn;
  {
    // A client of its own, closed before the server stops, so no keep-alive wait delays it.
    TestClient app = server.Client();
    app.PostForm("/backend/Register.php", Registration(kEmail, "English", "Zenobia"));
    // Taken before CheckCode, whose reply hands the client a session again; both tokens are looked
    // for in the log.
    registered = app.Session();
    app.PostForm("/backend/SendCode.php", {{"Email", kEmail}, {"Code", "424242"}});
    mailed = server.MailedCode(kEmail);
    app.PostForm("/backend/CheckCode.php", {{"Code", mailed}, {"Email", kEmail}});
    signedIn = app.Session();
    app.UploadPhoto(std::string(kEmail) + ".jpg", SampleJpeg());
    // The address is part of this path, so the line logged for it must not show the path as it was
    // sent.
    app.Get("/backend/Images/Profile/" + std::string(kEmail) + ".jpg");
    // A token in the query string is not the way to send one, and is not logged either.
    app.PostForm("/backend/GetProfile.php?token=" + signedIn, {{"IdEmail", kEmail}});
  }
  std::string log = server.StopAndReadAccessLog();

  // The lengths are checked before the search: an empty string would be found in any log, and
  // cutting from position 48 throws on a shorter token.
  ASSERT_EQ(registered.size(), 64u);
  ASSERT_EQ(signedIn.size(), 64u);
  // Register, SendCode, CheckCode, the upload, the picture and GetProfile make six.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << log;
  EXPECT_NE(log.find("POST /backend/CheckCode.php 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("POST /backend/GetProfile.php 200 "), std::string::npos) << log;
  // The local part is searched for by itself because a path may hold the '@' percent-encoded,
  // which would hide the full address from the search. The first 16 characters of one token and
  // the last 16 of the other catch a log that shortens tokens instead of leaving them out.
  for (const std::string& secret :
       {mailed, std::string("424242"), std::string("Zenobia"), std::string(kEmail), std::string("ana.martis"),
        registered, signedIn, registered.substr(0, 16), signedIn.substr(48)}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
  // The server's notices are a second place where a token could leak, so they are searched as
  // well.
  for (const auto& notice : server.Notices()) {
    for (const std::string& token : {registered, signedIn}) EXPECT_EQ(notice.find(token), std::string::npos);
  }
}

// Registrations under a limit of 2 per client and 3 in all: counted per client address and in
// total; a refused one creates nothing, and an address registered already is not counted.
struct RegistrationStep {
  const char* client;
  const char* email;
  int status;
  const char* body;
};
// The order matters. a1 and a2 use up the first client's two, with the repeat of a1 in between;
// had that counted, a2 would be refused. a3 is then refused, and b1 still passes as the third in
// all, which it would not if a3 had counted. c1 is its client's first and is refused by the total
// alone.
constexpr RegistrationStep kRegistrationSteps[] = {
    {"127.0.0.2", "a1@orvanta.example", 200, "User registered"},
    {"127.0.0.2", "a1@orvanta.example", 200, "The email already exist!"},
    {"127.0.0.2", "a2@orvanta.example", 200, "User registered"},
    {"127.0.0.2", "a3@orvanta.example", 429, "Too many requests"},  // the client's two
    {"127.0.0.3", "b1@orvanta.example", 200, "User registered"},
    {"127.0.0.4", "c1@orvanta.example", 429, "Too many requests"},  // everybody's three
};

// Needs only a port, so the same steps serve both kinds of server. A new client for every step
// means no session carries over, and the address it is given is the one its registrations count
// against.
void RunRegistrationSteps(int port) {
  for (const auto& step : kRegistrationSteps) {
    TestClient client(port, step.client);
    auto reply = client.PostForm("/backend/Register.php", Registration(step.email));
    EXPECT_EQ(reply.status, step.status) << step.client << " " << step.email;
    EXPECT_EQ(reply.body, step.body) << step.client << " " << step.email;
  }
}

TEST(AccountLimitsTest, RegistrationsPastAClientsOrTheTotalCountAreRefusedUntilTheHourIsOver) {
  // A clock moved by hand lets the hour pass without waiting. It is declared before the server, so
  // it outlives it.
  ManualClock clock;
  TestServerOptions options;
  options.clock = clock.Reader();
  options.settings.registrations.perClient = 2;
  options.settings.registrations.total = 3;
  TestServer server(options);
  RunRegistrationSteps(server.Port());
  // a1, a2 and b1; neither the repeat nor the two refusals left an account.
  EXPECT_EQ(server.Store().Accounts().Count(), 3);
  EXPECT_FALSE(server.Store().Accounts().Find("a3@orvanta.example"));
  clock.Advance(60 * 60);
  // The same client and address that the total refused a moment ago, so only the passing of the
  // hour can explain the success.
  TestClient later(server.Port(), "127.0.0.4");
  EXPECT_EQ(later.PostForm("/backend/Register.php", Registration("c1@orvanta.example")).body, "User registered");
}

// The same limits set on the command line of the server as its own process.
TEST(AccountLimitsTest, TheServeOptionsSetTheRegistrationLimits) {
  // Declared before the server process, so the folder is destroyed after it.
  TempFolder data;
  // Here "per hour" is the total over all clients. The steps expect refusals at 2 and 3, so they
  // would fail if the options were ignored. There is no clock to move in another process, so the
  // end of the hour is not tried.
  support::ServerProcess server(KIVORA_SERVER_BINARY,
                                {"--data", data.Path().string(), "--registrations-per-client", "2",
                                 "--registrations-per-hour", "3"},
                                data.Path() / "stderr.txt");
  ASSERT_NE(server.Port(), 0) << "the server did not start";
  RunRegistrationSteps(server.Port());
}

// A JPEG of noise, larger than an account may store before its first sign-in with a code.
std::string LargeJpeg() {
  constexpr int kSide = 300;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kSide * kSide * 3));
  // A fixed start value gives the same picture on every run. The unsigned arithmetic may wrap, and
  // the top byte of each state becomes a sample. Noise compresses badly, which keeps the JPEG
  // large for its 300 by 300 pixels.
  std::uint32_t state = 12345;
  for (auto& value : rgb) {
    state = state * 1664525u + 1013904223u;
    value = static_cast<std::uint8_t>(state >> 24);
  }
  return EncodeJpeg(rgb, kSide, kSide, 95);
}

// Registering signs the device in, so its photo is stored, but only a small one until the
// patient has signed in once with a code from the mailbox; after that, any photo within the
// upload limits.
TEST_F(AccountFlowTest, ABigPhotoWaitsForTheFirstSignInWithAMailedCode) {
  const std::string large = LargeJpeg();
  // Guards the test itself: a picture below the limit would be stored at once and the refusal
  // would never be tried.
  ASSERT_GT(large.size(), kPhotoBytesBeforeCodeSignIn);
  ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(kEmail)).body, "User registered");
  auto refused = client.UploadPhoto(std::string(kEmail) + ".jpg", large);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "Photo larger than 65536 bytes before the first sign-in with a mailed code");
  EXPECT_FALSE(server.Store().Pictures().Get(PictureFolder::Profile, kEmail));
  // Same account and session as the refused upload, so it was the size that was refused and not
  // the patient.
  EXPECT_EQ(client.UploadPhoto(std::string(kEmail) + ".jpg", SampleJpeg(1)).body, "Image uploaded");

  ASSERT_EQ(SendCode(kEmail), "Email sent");
  ASSERT_EQ(CheckCode(kEmail, server.MailedCode(kEmail)), "Correct!");
  // The very bytes refused before; the sign-in with the mailed code is all that has changed.
  EXPECT_EQ(client.UploadPhoto(std::string(kEmail) + ".jpg", large).body, "Image uploaded");
  auto stored = server.Store().Pictures().Get(PictureFolder::Profile, kEmail);
  ASSERT_TRUE(stored);
  // The small photo was stored under the same address, so the size shows that the large one took
  // its place.
  EXPECT_EQ(stored->bytes.size(), large.size());
}

}  // namespace
}  // namespace kivora::server::test
