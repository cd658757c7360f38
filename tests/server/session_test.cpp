// Patient sessions: a sign-in hands out a token, and a patient's personal data answers only to
// that patient's token.

#include "test_server.hpp"

#include <gtest/gtest.h>

namespace kivora::server::test {
namespace {

constexpr const char* kAna = "Ana.Martis@Orvanta.example";
constexpr const char* kBen = "ben.oduber@orvanta.example";
constexpr std::int64_t kDay = 24 * 60 * 60;

std::string HeaderOf(const Reply& reply, const std::string& name) {
  auto found = reply.headers.find(name);
  return found == reply.headers.end() ? "" : found->second;
}

// One request for a patient's personal data, as the app makes it for `email`, with `query`
// after its path.
struct PersonalRequest {
  const char* name;
  std::function<Reply(TestClient&, const std::string& email, const std::string& query)> send;
  const char* answer;  // the reply body that the patient's own session gets; nullptr: a record
};

const PersonalRequest kPersonalRequests[] = {
    {"GetProfile",
     [](TestClient& c, const std::string& email, const std::string& query) {
       return c.PostForm("/backend/GetProfile.php" + query, {{"IdEmail", email}});
     },
     nullptr},
    {"UpdateProfile",
     [](TestClient& c, const std::string& email, const std::string& query) {
       return c.PostForm("/backend/UpdateProfile.php" + query, {{"EmailField", email},
                                                                {"LanguageField", "Papiamentu"},
                                                                {"PhoneField", "000 intruder"},
                                                                {"BloodgroupField", "AB-"},
                                                                {"AllergiesField", "intruder"}});
     },
     "Edicion Exitosa"},
    {"UpdateFavorites",
     [](TestClient& c, const std::string& email, const std::string& query) {
       return c.PostForm("/backend/UpdateFavorites.php" + query,
                         {{"IdEmail", email}, {"NewFavorites", "66,"}});
     },
     "Edicion Exitosa"},
    {"UpdateDelete",
     [](TestClient& c, const std::string& email, const std::string& query) {
       return c.PostForm("/backend/UpdateDelete.php" + query, {{"IdEmail", email}, {"NewDelete", "77,"}});
     },
     "Edicion Exitosa"},
    {"UploadImageProfile",
     [](TestClient& c, const std::string& email, const std::string& query) {
       return c.UploadPhoto(email + ".jpg", SampleJpeg(9), "/backend/UploadImageProfile.php" + query);
     },
     "Image uploaded"},
    {"profile photo",
     [](TestClient& c, const std::string& email, const std::string& query) {
       return c.Get("/backend/Images/Profile/" + email + ".jpg" + query);
     },
     nullptr},
};

class SessionTest : public ::testing::Test {
 protected:
  explicit SessionTest(ServerSettings settings = {}) : server(MakeOptions(std::move(settings), clock)) {}

  static TestServerOptions MakeOptions(ServerSettings settings, const ManualClock& clock) {
    TestServerOptions options;
    options.settings = std::move(settings);
    options.settings.codeMail.repeatWindowSeconds = 0;
    options.clock = clock.Reader();
    return options;
  }

  // Registers `email` with its first photo; returns the registration's session token.
  std::string Register(const std::string& email) {
    TestClient client = server.Client();
    auto reply = client.PostForm("/backend/Register.php", Registration(email));
    EXPECT_EQ(reply.body, "User registered");
    EXPECT_EQ(client.UploadPhoto(email + ".jpg", SampleJpeg(1)).body, "Image uploaded");
    return HeaderOf(reply, "Kivora-Session");
  }
  // Signs in with the mailed code, as a second device would; returns the reply.
  Reply SignInWithCode(const std::string& email) {
    TestClient client = server.Client();
    EXPECT_EQ(client.PostForm("/backend/SendCode.php", {{"Email", email}, {"Code", "111111"}}).body,
              "Email sent");
    // The code goes to the address as registered; the mail of this sign-in is the newest one.
    auto codes = server.MailedCodes(server.Store().Accounts().Find(email)->email, ++codesMailed);
    EXPECT_EQ(codes.size(), codesMailed);
    return client.PostForm("/backend/CheckCode.php",
                           {{"Code", codes.empty() ? "" : codes.back()}, {"Email", email}});
  }
  TestClient With(const std::string& token) {
    TestClient client = server.Client();
    client.UseSession(token);
    return client;
  }
  // Everything of the patient that the personal requests read or change.
  std::string Snapshot(const std::string& email) {
    auto account = server.Store().Accounts().Find(email);
    auto photo = server.Store().Pictures().Get(PictureFolder::Profile, EmailKey(email));
    if (!account) return "no account";
    return account->language + "|" + account->phone + "|" + account->bloodgroup + "|" + account->allergies +
           "|" + account->favorites + "|" + account->deleted + "|" + (photo ? photo->etag : "no photo");
  }
  bool Answered(const std::string& token, const std::string& email) {
    TestClient client = With(token);
    return client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).status == 200;
  }

  ManualClock clock;
  TestServer server;
  std::size_t codesMailed = 0;
};

TEST_F(SessionTest, PersonalDataAnswersOnlyThePatientsOwnSession) {
  const std::string ana = Register(kAna);
  const std::string ben = Register(kBen);
  ASSERT_EQ(ana.size(), 64u);
  ASSERT_NE(ana, ben);
  const std::string before = Snapshot(kAna);

  struct Credential {
    const char* name;
    std::string authorization;  // empty: no Authorization header
    std::string query;          // appended to the path
  };
  const std::string unknown(64, 'a');
  const Credential refused[] = {
      {"no token", "", ""},
      {"another patient's token", "Bearer " + ben, ""},
      {"a token nobody was given", "Bearer " + unknown, ""},
      {"a truncated token", "Bearer " + ana.substr(0, 63), ""},
      {"an upper-case token", "Bearer " + std::string(64, 'A'), ""},
      {"a token with a stray byte", "Bearer " + ana + "x", ""},
      {"another scheme", "Basic " + ana, ""},
      {"the scheme alone", "Bearer", ""},
      {"the token without its scheme", ana, ""},
      {"the token in the query string", "", "?access_token=" + ana + "&Authorization=Bearer%20" + ana},
  };
  for (const auto& request : kPersonalRequests) {
    for (const auto& credential : refused) {
      SCOPED_TRACE(std::string(request.name) + " with " + credential.name);
      TestClient client = server.Client();
      if (!credential.authorization.empty()) client.UseAuthorization(credential.authorization);
      Reply reply = request.send(client, kAna, credential.query);
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(HeaderOf(reply, "WWW-Authenticate"), "Bearer");
      EXPECT_FALSE(reply.body.empty());
      EXPECT_EQ(reply.body.find(';'), std::string::npos) << reply.body;
    }
  }
  EXPECT_EQ(Snapshot(kAna), before) << "a refused request changed the patient's data";

  // Her own session, whatever the case of the address or the picture's name.
  for (const std::string& spelling : {std::string(kAna), EmailKey(kAna)}) {
    for (const auto& request : kPersonalRequests) {
      SCOPED_TRACE(std::string(request.name) + " for " + spelling);
      TestClient client = With(ana);
      Reply reply = request.send(client, spelling, "");
      EXPECT_EQ(reply.status, 200) << reply.body;
      if (request.answer) {
        EXPECT_EQ(reply.body, request.answer);
      }
    }
  }
  TestClient client = With(ana);
  auto profile = SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", kAna}}).body, ";");
  ASSERT_EQ(profile.size(), 12u);
  EXPECT_EQ(profile[5], kAna);
  EXPECT_EQ(profile[7], "66,");
  EXPECT_EQ(profile[10], "intruder");
  EXPECT_EQ(client.Get("/backend/Images/Profile/" + std::string(kAna) + ".jpg").body, SampleJpeg(9));
}

TEST_F(SessionTest, EverySignInIsASessionOfItsOwnThatEndsWhenIdleOrRevoked) {
  const std::string phone = Register(kAna);
  // Only the success texts carry a session.
  {
    TestClient client = server.Client();
    auto again = client.PostForm("/backend/Register.php", Registration(kAna));
    EXPECT_EQ(again.body, "The email already exist!");
    EXPECT_EQ(HeaderOf(again, "Kivora-Session"), "");
    auto wrong = client.PostForm("/backend/CheckCode.php", {{"Code", "12345x"}, {"Email", kAna}});
    EXPECT_EQ(wrong.body, "Don't correct!");
    EXPECT_EQ(HeaderOf(wrong, "Kivora-Session"), "");
  }
  Reply signIn = SignInWithCode(EmailKey(kAna));
  ASSERT_EQ(signIn.body, "Correct!");
  const std::string tablet = HeaderOf(signIn, "Kivora-Session");
  EXPECT_EQ(HeaderOf(signIn, "Cache-Control"), "no-store");
  ASSERT_EQ(tablet.size(), 64u);
  EXPECT_NE(tablet, phone);
  EXPECT_TRUE(Answered(phone, kAna));
  EXPECT_TRUE(Answered(tablet, kAna));
  EXPECT_EQ(server.Store().Sessions().List(kAna).size(), 2u);

  // Idle time counts from the last use: the phone stays signed in while it is used.
  clock.Advance(100 * kDay);
  EXPECT_TRUE(Answered(phone, kAna));
  clock.Advance(80 * kDay + 1);
  EXPECT_TRUE(Answered(phone, kAna));
  EXPECT_FALSE(Answered(tablet, kAna)) << "180 days unused";
  clock.Advance(180 * kDay + 1);
  EXPECT_FALSE(Answered(phone, kAna));
  EXPECT_TRUE(server.Store().Sessions().List(kAna).empty()) << "expired sessions are dropped";

  const std::string again = HeaderOf(SignInWithCode(kAna), "Kivora-Session");
  EXPECT_TRUE(Answered(again, kAna));
  EXPECT_EQ(server.Store().Sessions().Revoke(EmailKey(kAna)), 1);
  EXPECT_FALSE(Answered(again, kAna));
}

TEST_F(SessionTest, TheIdlePeriodIsASetting) {
  ServerSettings settings;
  settings.sessions.idleSeconds = 2 * kDay;
  ManualClock shortClock;
  TestServer shortLived(MakeOptions(settings, shortClock));
  TestClient client = shortLived.Client();
  ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(kAna)).body, "User registered");
  shortClock.Advance(2 * kDay - 60);
  EXPECT_EQ(client.PostForm("/backend/GetProfile.php", {{"IdEmail", kAna}}).status, 200);
  shortClock.Advance(2 * kDay + 60);
  EXPECT_EQ(client.PostForm("/backend/GetProfile.php", {{"IdEmail", kAna}}).status, 401);
}

ServerSettings AllowingAnonymousRequests() {
  ServerSettings settings;
  settings.sessions.allowAnonymousPersonalRequests = true;
  return settings;
}

class AnonymousSessionTest : public SessionTest {
 protected:
  AnonymousSessionTest() : SessionTest(AllowingAnonymousRequests()) {}
};

TEST_F(AnonymousSessionTest, RequestsWithoutATokenAreAnsweredAsBeforeWhileASentTokenIsStillChecked) {
  const std::string ana = Register(kAna);
  const std::string ben = Register(kBen);
  for (const auto& request : kPersonalRequests) {
    SCOPED_TRACE(request.name);
    TestClient anonymous = With("");
    Reply reply = request.send(anonymous, kAna, "");
    EXPECT_EQ(reply.status, 200) << reply.body;
    if (request.answer) {
      EXPECT_EQ(reply.body, request.answer);
    }
    for (const std::string& wrong : {ben, std::string(64, '0'), std::string("not-a-token")}) {
      TestClient client = With(wrong);
      EXPECT_EQ(request.send(client, kAna, "").status, 401) << wrong;
    }
  }
  // Sign-ins still hand out sessions, for the apps that keep them.
  EXPECT_TRUE(Answered(ana, kAna));
  EXPECT_FALSE(Answered(ana, kBen));
}

}  // namespace
}  // namespace kivora::server::test
