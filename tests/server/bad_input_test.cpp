#include "test_server.hpp"

#include "server/demo_pictures.hpp"
#include "server/picture_cache.hpp"
#include "support/raw_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace kivora::server::test {

using support::RawConnection;
using support::StatusOf;
namespace {

class BadInputTest : public ::testing::Test {
 protected:
  TestServer server;
  TestClient client = server.Client();
};

TEST_F(BadInputTest, MarkersInsideProfileValuesNeverShiftTheFields) {
  const std::string email = "marker@orvanta.example";
  client.PostForm("/backend/Register.php", Registration(email, "English", "An;a", "Mar;;tis"));
  client.PostForm("/backend/UpdateProfile.php", {{"EmailField", email},
                                                 {"LanguageField", "English"},
                                                 {"PhoneField", "555;1"},
                                                 {"BloodgroupField", "O+"},
                                                 {"AllergiesField", "pinda; lechi;"}});
  client.PostForm("/backend/UpdateFavorites.php", {{"IdEmail", email}, {"NewFavorites", "1;2,"}});
  std::string profile = client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).body;
  auto pieces = SplitKeepEmpty(profile, ";");
  ASSERT_EQ(pieces.size(), 12u) << profile;
  EXPECT_EQ(pieces[2], "An,a");
  EXPECT_EQ(pieces[3], "Mar,,tis");
  EXPECT_EQ(pieces[4], "555,1");
  EXPECT_EQ(pieces[5], email);
  EXPECT_EQ(pieces[7], "1,2,");
  EXPECT_EQ(pieces[10], "pinda, lechi,");
}

// An address is one plain mailbox, as a mail relay reads it: anything a relay may take for
// several recipients, a display name, a comment or an encoded word is refused by Register and
// SendCode alike, and so is anything that could not name the account's photo or sit in a record.
TEST_F(BadInputTest, OnlyOnePlainMailboxIsAnAddress) {
  const std::string local64(64, 'l');
  // 251 bytes in all, the longest whose photo name ("….jpg") fits a file name.
  const std::string domain186 = std::string(182, 'd') + ".exa";
  struct Case {
    std::string address;
    bool accepted;
  };
  const Case cases[] = {
      {"plain@orvanta.example", true},
      {"o'neil+clinic@sub.orvanta.example", true},
      {local64 + "@orvanta.example", true},
      {local64 + "@" + domain186, true},
      {"a;b@orvanta.example", false},
      {"../x@orvanta.example", false},
      {"a/b@orvanta.example", false},
      {"a\r\nBcc: x@orvanta.example", false},
      {".dot@orvanta.example", false},
      {"no-at-sign", false},
      {"a@b.example,c@d.example", false},
      {"a@@b.example", false},
      {"a@b@c.example", false},
      {"=?utf-8?q?x?=@b.example", false},
      {"x=?@b.example", false},
      {"x?=@b.example", false},
      {"\"quoted\"@b.example", false},
      {"Ana <ana@b.example>", false},
      {"ana@b.example>", false},
      {"ana @b.example", false},
      {"ana\t@b.example", false},
      {"ana(comment)@b.example", false},
      {"ana\x7f@b.example", false},
      {"@b.example", false},
      {"ana@", false},
      {local64 + "l@orvanta.example", false},
      {local64 + "@" + domain186 + "m", false},
  };
  for (const auto& c : cases) {
    auto registered = client.PostForm("/backend/Register.php", Registration(c.address));
    auto code = client.PostForm("/backend/SendCode.php", {{"Email", c.address}});
    if (c.accepted) {
      EXPECT_EQ(registered.body, "User registered") << c.address;
      EXPECT_EQ(code.body, "Email sent") << c.address;
    } else {
      EXPECT_EQ(registered.status, 400) << c.address;
      EXPECT_EQ(registered.body, "Invalid e-mail address") << c.address;
      EXPECT_EQ(code.body, "Email don't exist!") << c.address;
    }
  }
  EXPECT_EQ(server.MailCount(), 4u);
}

// An account stored before addresses were checked this strictly keeps its data and its signed-in
// devices, but no code is mailed to an address that a relay could read as several recipients.
TEST_F(BadInputTest, AStoredAccountWithAnAddressNowRefusedGetsNoCodeButKeepsItsSessions) {
  Account old;
  old.email = "a@b.example,c@d.example";
  old.language = "English";
  old.firstName = "Old";
  ASSERT_TRUE(server.Store().Accounts().Create(old));
  TestClient device = server.Client();
  device.UseSession(server.SignIn(old.email));
  EXPECT_EQ(device.PostForm("/backend/GetProfile.php", {{"IdEmail", old.email}}).status, 200);
  EXPECT_EQ(client.PostForm("/backend/SendCode.php", {{"Email", old.email}}).body, "Email don't exist!");
  EXPECT_EQ(server.QueuedMailCount(), 0u);
}

// A picture cut short decodes with a warning; it is refused as incomplete rather than stored and
// served back as the patient's photo, and the photo before it stays.
TEST_F(BadInputTest, ATruncatedPhotoIsRefusedAndTheOldOneKept) {
  const std::string email = "cut@orvanta.example";
  ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(email)).status, 200);
  // Large enough that half of it still holds the whole header and tables.
  const std::string whole = DemoMessagePicture(2, 320, 240);
  ASSERT_EQ(client.UploadPhoto(email + ".jpg", whole).status, 200);
  for (std::size_t keep : {whole.size() - 2, whole.size() * 3 / 4, whole.size() / 2}) {
    auto refused = client.UploadPhoto(email + ".jpg", whole.substr(0, keep));
    EXPECT_EQ(refused.status, 415) << keep << " of " << whole.size() << " bytes";
    EXPECT_EQ(refused.body, "Incomplete or damaged JPEG picture") << keep;
  }
  EXPECT_EQ(client.Get("/backend/Images/Profile/" + email + ".jpg").body, whole);
}

// The log shows the path as the client sent it, with every byte that could end a line or a
// field percent-encoded, so no request writes a line that log tools read as another request.
TEST_F(BadInputTest, TheAccessLogShowsPathsAsReceivedSoNoRequestForgesALine) {
  const std::string forged = "/x%0a2026-12-25T06:00:00.000Z%20POST%20/backend/CheckCode.php%20200%200.1ms";
  for (const std::string& target :
       {forged, std::string("/caf\xc3\xa9\"x"),
        std::string("/backend/Images/Profile/secret.patient%40orvanta.example.jpg"),
        std::string("http://t/backend/Images%2FProfile/secret.patient@orvanta.example.jpg")}) {
    RawConnection raw(server.Port());
    ASSERT_TRUE(raw.Send("GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    EXPECT_NE(StatusOf(raw.Receive()), 0) << target;
  }
  std::string log = server.StopAndReadAccessLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
  EXPECT_NE(log.find(" GET " + forged + " 404 "), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /caf%C3%A9%22x 404 "), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 4) << line;
    for (char c : line) {
      auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << line;
    }
  }
}

TEST_F(BadInputTest, MessageMarkersInsideValuesNeverShiftTheRecords) {
  // Written straight to storage, as another tool might: the reply must still split right.
  const std::string awkward[] = {"a*;*b", "ends with *;", ";*starts", "*;*", "star*", "semi;colon"};
  for (const auto& text : awkward) {
    server.Store().Content().AddMessage("English", text, text, MakePicture(SampleJpeg()));
  }
  std::string reply = client.PostForm("/backend/Messages.php", {{"Language", "English"}}).body;
  auto pieces = SplitKeepEmpty(reply, "*;*");
  ASSERT_EQ(pieces.size(), 4 * std::size(awkward) + 1) << reply;
  for (std::size_t i = 0; i < std::size(awkward); ++i) {
    EXPECT_EQ(pieces[4 * i + 2], "message-" + pieces[4 * i]) << reply;
    EXPECT_EQ(pieces[4 * i + 1], pieces[4 * i + 3]);
  }
  EXPECT_EQ(pieces.back(), "");
  EXPECT_NE(reply.find("semi;colon"), std::string::npos) << "a lone ';' is harmless here";
}

TEST_F(BadInputTest, OversizedBodiesAre413AndChangeNothing) {
  const std::string email = "big@orvanta.example";
  client.PostForm("/backend/Register.php", Registration(email));
  auto form =
      client.PostForm("/backend/UpdateProfile.php", {{"EmailField", email},
                                                     {"LanguageField", "English"},
                                                     {"PhoneField", "1"},
                                                     {"BloodgroupField", "O+"},
                                                     {"AllergiesField", std::string(64 * 1024, 'x')}});
  EXPECT_EQ(form.status, 413);
  auto upload = client.UploadPhoto(email + ".jpg", std::string(3 * 1024 * 1024, '\xff'));
  EXPECT_EQ(upload.status, 413);
  auto pieces = SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).body, ";");
  ASSERT_EQ(pieces.size(), 12u);
  EXPECT_EQ(pieces[10], "");
  EXPECT_EQ(client.Get("/backend/Images/Profile/" + email + ".jpg").status, 404);
}

TEST_F(BadInputTest, MalformedEncodingsAre400) {
  const std::string email = "enc@orvanta.example";
  client.PostForm("/backend/Register.php", Registration(email));
  const char* urlEncoded = "application/x-www-form-urlencoded";
  struct Case {
    const char* body;
    const char* contentType;
  };
  const Case cases[] = {
      {"IdEmail=enc%zz", urlEncoded},
      {"IdEmail=enc%4", urlEncoded},
      {"IdEmail=%ff%fe", urlEncoded},  // not UTF-8
      {"IdEmail=%c0%af", urlEncoded},  // overlong "/"
      {"--b\r\nContent-Disposition: form-data; name=\"IdEmail\"\r\n\r\nx", "multipart/form-data; boundary=b"},
      {"garbage", "multipart/form-data; boundary=b"},
  };
  for (const auto& c : cases) {
    auto reply = client.PostRaw("/backend/GetProfile.php", c.body, c.contentType);
    EXPECT_EQ(reply.status, 400) << c.body;
  }
  auto fine = client.PostRaw("/backend/GetProfile.php", "IdEmail=enc%40orvanta.example", urlEncoded);
  EXPECT_EQ(fine.status, 200);
  EXPECT_NE(fine.body, "");
}

TEST_F(BadInputTest, SqlInValuesIsStoredAsPlainText) {
  const std::string plain = "sql@orvanta.example";
  client.PostForm("/backend/Register.php",
                  Registration(plain, "English", "Robert'); DROP TABLE accounts;--"));
  client.PostForm("/backend/GetProfile.php", {{"IdEmail", "' OR '1'='1"}});
  auto pieces = SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", plain}}).body, ";");
  ASSERT_EQ(pieces.size(), 12u);
  EXPECT_EQ(pieces[2], "Robert'), DROP TABLE accounts,--");
  EXPECT_FALSE(server.Store().Accounts().Find("' OR '1'='1"));
}

}  // namespace
}  // namespace kivora::server::test
