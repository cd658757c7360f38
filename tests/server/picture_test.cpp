/*
 * Fetches pictures over HTTP from a live test server and compares status, headers and bytes with
 * what was put in. Pictures get in by two ways: menu and message pictures are written straight
 * into the store, while profile photos go through the upload route and need a registered account
 * first. Each test gets a fixture, and so a server, of its own, which keeps one test's pictures
 * out of the next. Sample pictures are told apart by their variant number, so a stale or misplaced
 * picture shows up as a body that differs.
 */
#include "test_server.hpp"

#include "server/picture_cache.hpp"

#include <gtest/gtest.h>

namespace kivora::server::test {
namespace {

class PictureTest : public ::testing::Test {
 protected:
  // Declared before the client, which is made from it and is destroyed first.
  TestServer server;
  TestClient client = server.Client();

  // The assertion ends only this helper when it fails, and the test goes on with no account.
  void RegisterAccount(const std::string& email) {
    ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(email)).status, 200);
  }
  // An absent header reads as an empty string, so a test that needs one has to check for emptiness
  // itself.
  static std::string Header(const Reply& reply, const std::string& name) {
    auto found = reply.headers.find(name);
    return found == reply.headers.end() ? "" : found->second;
  }
};

TEST_F(PictureTest, StoredPicturesAreServedAsJpegWithLengthAndARevalidatingEtag) {
  std::string menu = SampleJpeg(1);
  server.Store().Pictures().Put(PictureFolder::Menu, "imagemenu", MakePicture(menu));
  auto message = server.Store().Content().AddMessage("English", "t", "x", MakePicture(SampleJpeg(2)));

  // The first path is spelled out as a std::string because the elements of a braced list in a
  // range-for must have one type, and the second is already a string.
  for (const std::string& path : {std::string("/backend/Images/Menu/imagemenu.jpg"),
                                  "/backend/Images/Messages/" + message.pictureName + ".jpg"}) {
    auto reply = client.Get(path);
    ASSERT_EQ(reply.status, 200) << path;
    EXPECT_EQ(Header(reply, "Content-Type"), "image/jpeg");
    EXPECT_EQ(Header(reply, "Content-Length"), std::to_string(reply.body.size()));
    std::string etag = Header(reply, "ETag");
    ASSERT_FALSE(etag.empty());

    // The header holds a list, and a match in its second entry has to be enough for a 304.
    auto again = client.Get(path, {{"If-None-Match", "\"stale\", " + etag}});
    EXPECT_EQ(again.status, 304) << path;
    EXPECT_TRUE(again.body.empty());
    EXPECT_EQ(client.Get(path, {{"If-None-Match", "\"stale\""}}).status, 200);
  }
  EXPECT_EQ(client.Get("/backend/Images/Menu/imagemenu.jpg").body, menu);
}

// The account exists, so its 404 comes from the missing photo. The other paths cover unstored
// names, an empty name and an unknown folder.
TEST_F(PictureTest, MissingPicturesAre404InEveryFolder) {
  RegisterAccount("no.photo@orvanta.example");
  for (const char* path :
       {"/backend/Images/Profile/no.photo@orvanta.example.jpg", "/backend/Images/Messages/message-1.jpg",
        "/backend/Images/Menu/imagemenu.jpg", "/backend/Images/Messages/", "/backend/Images/Other/x.jpg"}) {
    EXPECT_EQ(client.Get(path).status, 404) << path;
  }
}

TEST_F(PictureTest, UploadedPhotoIsFiledUnderTheAddressItsFileNameNamesAndReplacesTheOldOne) {
  // The app puts the address into the name and the download path unchanged, "+" included.
  const std::string email = "ana+lab@orvanta.example";
  RegisterAccount(email);
  // The second pass proves the replacement: had variant 3 stayed in place, the download would not
  // equal variant 4.
  for (int variant : {3, 4}) {
    std::string photo = SampleJpeg(variant);
    auto upload = client.UploadPhoto(email + ".jpg", photo);
    EXPECT_EQ(upload.status, 200) << upload.body;
    auto download = client.Get("/backend/Images/Profile/" + email + ".jpg");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, photo);
  }
}

TEST_F(PictureTest, PhotoIsFiledAndServedUnderAnySpellingOfItsAddress) {
  RegisterAccount("Ana@Example.com");
  struct Case {
    const char* uploadedAs;
    const char* fetchedAs;
  };
  const Case cases[] = {{"ana@example.com", "Ana@Example.com"},
                        {"ANA@EXAMPLE.COM", "ana@example.com"},
                        {"Ana@Example.com", "aNA@exAMPLE.cOM"}};
  // Each row uploads a new variant (7, 8, 9), so a photo left by an earlier row cannot pass for
  // this one.
  int variant = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uploadedAs) + " then " + c.fetchedAs);
    std::string photo = SampleJpeg(variant++);
    auto upload = client.UploadPhoto(std::string(c.uploadedAs) + ".jpg", photo);
    ASSERT_EQ(upload.status, 200) << upload.body;
    for (const char* spelling : {c.fetchedAs, c.uploadedAs}) {
      auto download = client.Get("/backend/Images/Profile/" + std::string(spelling) + ".jpg");
      EXPECT_EQ(download.status, 200) << spelling;
      EXPECT_EQ(download.body, photo) << spelling;
    }
  }
}

TEST_F(PictureTest, RefusedUploadsKeepTheOldPhotoAndWriteNothing) {
  const std::string email = "ana@orvanta.example";
  RegisterAccount(email);
  std::string photo = SampleJpeg(5);
  ASSERT_EQ(client.UploadPhoto(email + ".jpg", photo).status, 200);
  // A valid picture unlike the stored variant 5, so a refused upload that was written anyway would
  // change the download.
  std::string jpeg = SampleJpeg(6);
  struct Case {
    std::string fileName;
    std::string bytes;
  };
  // The first three rows pair a good name with bad bytes, the last four good bytes with a bad
  // name, so each refusal has one cause.
  const Case cases[] = {
      {email + ".jpg", "GIF89a not a jpeg at all"},
      {email + ".jpg", jpeg.substr(0, 20)},  // a JPEG header without the picture
      {email + ".jpg", ""},
      {"../" + email + ".jpg", jpeg},
      {"x/../" + email + ".jpg", jpeg},
      {email + ".png", jpeg},
      {"stranger@orvanta.example.jpg", jpeg},
  };
  for (const auto& c : cases) {
    auto reply = client.UploadPhoto(c.fileName, c.bytes);
    EXPECT_GE(reply.status, 400) << c.fileName << " (" << c.bytes.size() << " bytes)";
    EXPECT_EQ(client.Get("/backend/Images/Profile/" + email + ".jpg").body, photo) << c.fileName;
  }
  // The loop fetches only the registered address, so the address without an account is looked up
  // in the store.
  EXPECT_FALSE(server.Store().Pictures().Get(PictureFolder::Profile, "stranger@orvanta.example"));
}

TEST_F(PictureTest, UploadWithoutItsFilePartIsRefused) {
  RegisterAccount("ana@orvanta.example");
  auto reply =
      client.PostRaw("/backend/UploadImageProfile.php", "frameCount=1", "application/x-www-form-urlencoded");
  EXPECT_EQ(reply.status, 400);
}

TEST_F(PictureTest, NamesThatLeaveTheirFolderAreRefused) {
  // With this picture stored, the first two paths would find something to serve if their dots were
  // resolved.
  server.Store().Pictures().Put(PictureFolder::Menu, "imagemenu", MakePicture(SampleJpeg()));
  for (const char* path :
       {"/backend/Images/Menu/../Menu/imagemenu.jpg", "/backend/Images/Menu/%2e%2e%2fMenu%2fimagemenu.jpg",
        "/backend/Images/Profile/..%2f..%2fkivora.sqlite3", "/backend/Images/Messages/.hidden.jpg",
        "/backend/Images/Messages/a%00.jpg"}) {
    auto reply = client.Get(path);
    EXPECT_TRUE(reply.status == 400 || reply.status == 404) << path << " " << reply.status;
    EXPECT_NE(reply.status, 200) << path;
  }
}

}  // namespace
}  // namespace kivora::server::test
