#include "test_server.hpp"

#include "server/picture_cache.hpp"

#include <gtest/gtest.h>

namespace kivora::server::test {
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

TEST_F(BadInputTest, AddressesThatCannotNameAPhotoOrSitInARecordAreNotRegistered) {
  for (const char* email : {"a;b@orvanta.example", "../x@orvanta.example", "a/b@orvanta.example",
                            "a\r\nBcc: x@orvanta.example", ".dot@orvanta.example", "no-at-sign"}) {
    auto reply = client.PostForm("/backend/Register.php", Registration(email));
    EXPECT_EQ(reply.status, 400) << email;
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
