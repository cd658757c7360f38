// The staff console: accounts, set-up links and sessions, what every route refuses, and each
// page's effect on what the app reads. Runs on SQLite and (postgresql/…) on PostgreSQL.
#include "staff_browser.hpp"
#include "test_server.hpp"

#include "server/commands.hpp"
#include "server/command_line.hpp"
#include "server/console/staff_sessions.hpp"
#include "server/console/uploaded_picture.hpp"
#include "server/jpeg_codec.hpp"
#include "support/test_database.hpp"
#include "wire/endpoints.hpp"
#include "wire/push.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace kivora::server::test {
namespace {

// These tests drive the staff console over HTTP as a browser would, against a server started
// inside the test. Fixture tests each get a fresh server holding one editor and one admin. A test
// usually signs in, opens a page so the browser holds that form's token, posts, and then looks at
// the result: the reply, the store behind the server, the audit list, and often what the app's own
// endpoints now return. Failed requests are checked the same way, to show that stored data and the
// audit list stay as they were.
const std::string kEditor = "editor@lab.example";
const std::string kAdmin = "admin@lab.example";
const std::string kPassword = "a long lab password";

// Gives an empty string when the reply has no such header, so a missing redirect shows up as a
// failed comparison.
std::string Location(const Reply& reply) {
  auto found = reply.headers.find("Location");
  return found == reply.headers.end() ? "" : found->second;
}

// An absent header also reads as an empty string. A check that some text is not in a header
// therefore passes when the header is missing, so pair it with a check that the header holds
// something, as the Content-Security-Policy checks do.
std::string Header(const Reply& reply, const std::string& name) {
  auto found = reply.headers.find(name);
  return found == reply.headers.end() ? "" : found->second;
}

// Pixels of one colour per half: `top` above, `bottom` below.
std::vector<std::uint8_t> TwoHalves(int width, int height, std::array<std::uint8_t, 3> top,
                                    std::array<std::uint8_t, 3> bottom) {
  // The cast comes first so that the product is computed as size_t and not as int.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Integer division places the seam: with a height of 300, rows 0 to 149 take the top colour
      // and rows 150 to 299 the bottom one. An odd height gives its middle row to the bottom.
      const auto& colour = y < height / 2 ? top : bottom;
      std::memcpy(&rgb[(static_cast<std::size_t>(y) * width + x) * 3], colour.data(), 3);
    }
  }
  return rgb;
}

// Uses libpng's simplified API in two passes over the same pixels: the first learns how large the
// buffer must be, the second writes into it. The pixels must be tightly packed RGB, because a row
// stride of 0 tells libpng that rows follow each other without padding.
std::string Png(int width, int height, const std::vector<std::uint8_t>& rgb) {
  png_image image;
  // libpng expects the whole structure to be zero, apart from the fields set below, before its
  // first use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer nothing is written; the call only stores the needed size.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  std::string bytes(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr));
  // The second call sets size to the bytes it really wrote, so any surplus is cut off and the
  // string ends where the PNG ends.
  bytes.resize(size);
  return bytes;
}

// A JPEG whose Exif block says how it is to be turned (1 to 8), as a phone camera writes it.
std::string JpegWithOrientation(const std::string& jpeg, int orientation) {
  // Big-endian TIFF with one IFD entry: 0x0112 SHORT count 1.
  const unsigned char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                                0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0};
  // The explicit length 6 keeps the two NUL bytes that end the Exif identifier; without it the
  // string would stop at the first one.
  std::string segment = std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(tiff), sizeof tiff);
  // A JPEG segment's length counts its own two bytes but not the marker. Here that is 6 for the
  // identifier, 26 for the TIFF block and 2 for the length, 34 in all, written high byte first as
  // 0x00 0x22.
  const std::size_t length = segment.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xFF);
  // The first two bytes are the start-of-image marker, which must stay in front. The Exif segment
  // goes straight after it, and the rest of the picture follows unchanged.
  return jpeg.substr(0, 2) + app1 + segment + jpeg.substr(2);
}

// The width must be that of the buffer, since it gives the row length. Nothing checks the range,
// so x and y have to lie inside the picture.
std::array<int, 3> PixelAt(const std::vector<std::uint8_t>& rgb, int width, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

// Allows 40 steps per channel, because JPEG coding and scaling shift colours a little. The red and
// blue used with it differ by 200 in two channels, so one cannot pass for the other.
bool Near(std::array<int, 3> pixel, std::array<int, 3> colour) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(pixel[c] - colour[c]) > 40) return false;
  }
  return true;
}

// GoogleTest builds a new fixture for each test, so accounts, sessions, sign-in limits and audit
// entries do not carry over from one test to the next. The accounts go straight into the store and
// leave no audit entry, which is why tests can compare the audit count with 0 or with exactly the
// changes they made.
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : server_(Settings()) {
    AddStaffMember(server_.Store(), kEditor, StaffRole::Editor, kPassword);
    AddStaffMember(server_.Store(), kAdmin, StaffRole::Admin, kPassword);
  }

  // Static because the constructor calls it to build server_, before any member exists.
  static ServerSettings Settings() {
    ServerSettings settings;
    // Tests read through the app's endpoints right after a console change; with caching left on
    // they could be given the earlier content.
    settings.contentCacheTime = std::chrono::milliseconds(0);
    return settings;
  }

  // Signs in and opens the home page, so the returned browser has a working session and a form
  // token belonging to it. The checks are EXPECT and not ASSERT because GoogleTest's ASSERT macros
  // need a function returning void.
  StaffBrowser SignedIn(const std::string& email, const std::string& from = "") {
    StaffBrowser browser(server_.Port(), from);
    EXPECT_TRUE(browser.SignIn(email, kPassword));
    EXPECT_EQ(browser.Get("/console/").status, 200);
    return browser;
  }

  // The count stops at 1000, far above what any test here writes.
  std::size_t AuditEntries() { return server_.Store().Staff().ListAudit(1000, 0).size(); }

  TestServer server_;
};

TEST_F(ConsoleTest, TheSetUpLinkSetsAPasswordOnceAndSignsInWithIt) {
  std::string printed;
  // The command returns its exit code, 0 for success. The link is not taken from the printed text
  // but from the mail left in the server's outbox folder.
  ASSERT_EQ(Admin(server_, {"add-staff", "--email", "new@lab.example", "--public-address", "https://lab.example"},
                  &printed),
            0);
  const std::string link = SetUpLinkIn(server_.Folder() / "outbox", "new@lab.example");
  ASSERT_EQ(link.rfind("https://lab.example/console/set-up?token=", 0), 0u) << link;
  // The link names the public address, where the test server does not listen, so only the path is
  // kept and requested from the local port.
  const std::string path = link.substr(std::string("https://lab.example").size());

  StaffBrowser browser(server_.Port());
  Reply page = browser.Get(path);
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("new@lab.example"), std::string::npos);
  const std::string token = path.substr(path.find("token=") + 6);

  struct Refused {
    std::string password, repeat, reason;
  };
  // Each entry breaks one rule only. "short pass" has 10 characters; "Password1234" has exactly
  // 12, so it gets past the length rule and is refused as common; the last pair is long enough but
  // has a 0 in place of an o in the repeat.
  const Refused refusals[] = {
      {"short pass", "short pass", "at least 12 characters"},
      {"Password1234", "Password1234", "most common"},
      {"a good long password", "a good long passw0rd", "differ"},
  };
  for (const auto& refused : refusals) {
    Reply reply = browser.Post("/console/set-up", {{"token", token}, {"password", refused.password},
                                                   {"repeat", refused.repeat}});
    EXPECT_EQ(reply.status, 400) << refused.password;
    EXPECT_NE(reply.body.find(refused.reason), std::string::npos) << refused.password;
  }
  // Shows that a refused form did not set its password after all.
  EXPECT_FALSE(browser.SignIn("new@lab.example", "short pass"));

  // The same token still works after three refusals: only a successful set-up uses it up.
  Reply set = browser.Post("/console/set-up", {{"token", token}, {"password", "a good long password"},
                                               {"repeat", "a good long password"}});
  EXPECT_EQ(set.status, 303);
  EXPECT_EQ(browser.Get(path).status, 404) << "a link works once";
  // Posts a different password, so that a token accepted twice would really change the account;
  // the sign-in below uses the first one.
  EXPECT_EQ(browser.Post("/console/set-up", {{"token", token}, {"password", "another long password"},
                                             {"repeat", "another long password"}})
                .status,
            404);

  ASSERT_TRUE(browser.SignIn("NEW@lab.example", "a good long password")) << "addresses in any case";
  const std::string cookie = browser.LastSetCookie();
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("Path=/console/"), std::string::npos) << cookie;
  Reply home = browser.Get("/console/");
  EXPECT_EQ(home.status, 200);
  // With 'none' as the default and no script-src to override it, a browser runs no script at all.
  // The first check also proves that the header is there, without which the second would mean
  // nothing.
  EXPECT_NE(Header(home, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(Header(home, "Content-Security-Policy").find("script-src"), std::string::npos) << "no script runs";
  EXPECT_EQ(Header(home, "Cache-Control"), "no-store");
  EXPECT_EQ(home.body.find("<script"), std::string::npos);
  EXPECT_EQ(home.body.find("=\"http"), std::string::npos)
      << "nothing is fetched from elsewhere";

  // Signing out ends the session on the server, not only in this browser.
  const std::string session = *browser.Cookie("kivora_console");
  EXPECT_EQ(browser.Post("/console/sign-out", {}).status, 303);
  EXPECT_FALSE(browser.Cookie("kivora_console"));
  // Puts the old session value back after the browser has dropped it. If signing out only cleared
  // the cookie, this request would still show the home page.
  browser.SetCookie("kivora_console", session);
  EXPECT_EQ(Location(browser.Get("/console/")), "/console/sign-in");
}

// The limit belongs to the pair of tests that matter to staff: a client that guesses is stopped,
// while the same account stays usable from elsewhere. The three browsers use different loopback
// addresses so that the server sees three clients.
TEST_F(ConsoleTest, WrongPasswordsAreLimitedPerClientWithoutLockingTheStaffMemberOut) {
  StaffBrowser stranger(server_.Port(), "127.0.0.2");
  // The sign-in form has a token too. Without opening the page first the posts would be answered
  // with 403 and never reach the password check.
  stranger.Get("/console/sign-in");
  // Five wrong guesses are each answered with 401; the sixth attempt is refused with 429 before
  // its password counts.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(stranger.Post("/console/sign-in", {{"email", kEditor}, {"password", "guess number " + std::to_string(i)}})
                  .status,
              401);
  }
  EXPECT_EQ(stranger.Post("/console/sign-in", {{"email", kEditor}, {"password", kPassword}}).status, 429)
      << "the stranger's client is stopped, even with the right password";
  // The staff member at their own desk is not.
  StaffBrowser desk(server_.Port(), "127.0.0.3");
  EXPECT_TRUE(desk.SignIn(kEditor, kPassword));
  // Unknown addresses count against the client too.
  StaffBrowser other(server_.Port(), "127.0.0.4");
  other.Get("/console/sign-in");
  for (int i = 0; i < 5; ++i) other.Post("/console/sign-in", {{"email", "nobody@lab.example"}, {"password", "x"}});
  EXPECT_EQ(other.Post("/console/sign-in", {{"email", "nobody@lab.example"}, {"password", "x"}}).status, 429);
}

TEST_F(ConsoleTest, PagesAndPostsWithoutASessionAreRefusedAndShowNothing) {
  const std::string routes[] = {"/console/",           "/console/messages",     "/console/messages/edit?id=1",
                                "/console/pharmacies", "/console/texts",        "/console/menu-picture",
                                "/console/notification", "/console/staff",      "/console/audit"};
  StaffBrowser anonymous(server_.Port());
  for (const auto& path : routes) {
    Reply reply = anonymous.Get(path);
    EXPECT_EQ(reply.status, 303) << path;
    EXPECT_EQ(Location(reply), "/console/sign-in") << path;
    // A redirect could still carry the page in its body, so the body has to be empty as well.
    EXPECT_TRUE(reply.body.empty()) << path;
  }
  const std::string posts[] = {"/console/messages/add",   "/console/messages/edit",  "/console/messages/remove",
                               "/console/pharmacies/save", "/console/pharmacies/import", "/console/texts",
                               "/console/menu-picture",   "/console/notification/confirm",
                               "/console/notification/send", "/console/staff/add", "/console/staff/role",
                               "/console/staff/remove", "/console/sign-out"};
  // A cookie of a session that never was is no session either.
  StaffBrowser forged(server_.Port());
  forged.SetCookie("kivora_console", std::string(64, 'a'));
  for (auto* browser : {&anonymous, &forged}) {
    for (const auto& path : posts) {
      // One set of fields serves all routes, though it fits few of them. Getting 401, and not 400
      // or 403, shows that the session is checked before the fields or the form token.
      EXPECT_EQ(browser->Post(path, {{"id", "1"}, {"body", "x"}, {"audience", "all"}}).status, 401) << path;
    }
    EXPECT_EQ(browser->Get("/console/audit").status, 303);
  }
  EXPECT_EQ(AuditEntries(), 0u);
  // The sign-in and set-up pages are the only ones shown without a session.
  EXPECT_EQ(anonymous.Get("/console/sign-in").status, 200);
  EXPECT_EQ(anonymous.Get("/console/set-up?token=" + std::string(64, '0')).status, 404);
}

// Tries 13 routes with 4 bad tokens each, 52 posts in all, and then checks that the stored data is
// as before. Every request comes from a signed-in admin, so neither a missing session nor a
// missing role can explain the 403.
TEST_F(ConsoleTest, PostsWithAMissingOrWrongFormTokenChangeNothing) {
  StaffBrowser admin = SignedIn(kAdmin);
  StaffBrowser editor = SignedIn(kEditor);
  // A genuine token, but from the editor's session; it must not work in the admin's.
  const std::string editorsToken = editor.FormToken();
  // The fields of all the forms together, with values that would change something if a post got
  // through, such as making the editor an admin.
  const Fields valid = {{"language", "English"}, {"title", "T"}, {"text", "x"}, {"year", "2027"},
                        {"month", "3"},           {"rows", "1"},  {"name-1", "Botika"}, {"page", "general"},
                        {"body", "hello"},        {"audience", "all"}, {"email", kEditor}, {"role", "admin"}};
  struct Post {
    std::string path;
    bool upload;
  };
  const Post posts[] = {
      {"/console/messages/add", true},       {"/console/messages/edit", true},
      {"/console/messages/remove", false},   {"/console/pharmacies/save", true},
      {"/console/pharmacies/import", true},  {"/console/texts", true},
      {"/console/menu-picture", true},       {"/console/notification/confirm", false},
      {"/console/notification/send", false}, {"/console/staff/add", false},
      {"/console/staff/role", false},        {"/console/staff/remove", false},
      {"/console/sign-out", false},
  };
  const std::vector<UploadedFile> files = {{"picture", "p.jpg", SampleJpeg(), "image/jpeg"},
                                           {"file", "march.tsv", "A\tb\tc\td\n", "text/plain"}};
  struct Token {
    const char* name;
    std::optional<std::string> value;
  };
  const Token tokens[] = {{"missing", std::nullopt}, {"empty", ""}, {"wrong", std::string(64, 'f')},
                          {"another session's", editorsToken}};
  // Stored directly, so it adds no audit entry, and it gives the edit and remove routes a real
  // message to act on.
  const std::int64_t message = server_.Store().Content().AddMessage("English", "Kept", "x", MakePicture(SampleJpeg())).id;
  for (const auto& post : posts) {
    for (const auto& token : tokens) {
      Fields fields = valid;
      fields.emplace_back("id", std::to_string(message));
      // Stops the browser from adding its own valid token, which would otherwise go along with the
      // one under test.
      admin.SendFormToken(false);
      // The "missing" case sends no field at all, while the "empty" case sends the field with
      // nothing in it.
      if (token.value) fields.emplace_back("form_token", *token.value);
      Reply reply = post.upload ? admin.Upload(post.path, fields, files) : admin.Post(post.path, fields);
      EXPECT_EQ(reply.status, 403) << post.path << " with a " << token.name << " token";
    }
  }
  admin.SendFormToken(true);
  // Signing out was one of the posts, so a session that still works shows that this one was
  // refused too.
  EXPECT_EQ(admin.Get("/console/").status, 200) << "still signed in";
  EXPECT_EQ(server_.Store().Content().ListMessages("").size(), 1u);
  EXPECT_EQ(server_.Store().Content().FindMessage(message)->title, "Kept");
  EXPECT_TRUE(server_.Store().Content().ListPharmacies(2027, 3).empty());
  EXPECT_EQ(server_.Store().Staff().Find(kEditor)->role, StaffRole::Editor);
  EXPECT_EQ(AuditEntries(), 0u);

  // The pages without a session check their form's token against a cookie of their own.
  StaffBrowser stranger(server_.Port());
  stranger.Get("/console/sign-in");
  // The browser still has the token from the page, but the cookie it is compared with no longer
  // matches. The password is right, so the 403 comes from the token alone.
  stranger.SetCookie("kivora_console_form", std::string(64, 'e'));
  EXPECT_EQ(stranger.Post("/console/sign-in", {{"email", kEditor}, {"password", kPassword}}).status, 403);
  stranger.ForgetCookies();
  EXPECT_EQ(stranger.Post("/console/sign-in", {{"email", kEditor}, {"password", kPassword}}).status, 403);
  EXPECT_FALSE(stranger.Cookie("kivora_console"));
}

// Covers both sides of the role rule: an editor with a valid session gets 403 (without a session
// it would be 401), and an admin can invite, change and remove. The editor's browser stays signed
// in throughout, so that the removal at the end can be seen to end a live session.
TEST_F(ConsoleTest, OnlyAdminsSeeAndChangeTheStaffAccounts) {
  StaffBrowser editor = SignedIn(kEditor);
  EXPECT_EQ(editor.Get("/console/staff").status, 403);
  EXPECT_EQ(editor.Get("/console/").body.find("/console/staff"), std::string::npos);
  for (const std::string path : {"/console/staff/add", "/console/staff/role", "/console/staff/remove"}) {
    EXPECT_EQ(editor.Post(path, {{"email", kAdmin}, {"role", "editor"}}).status, 403) << path;
  }
  EXPECT_EQ(server_.Store().Staff().Find(kAdmin)->role, StaffRole::Admin);

  StaffBrowser admin = SignedIn(kAdmin);
  Reply list = admin.Get("/console/staff");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find(kEditor), std::string::npos);
  // Answers 200 with a page, not the 303 of the other staff changes, because the page itself shows
  // the new set-up link.
  Reply added = admin.Post("/console/staff/add", {{"email", "third@lab.example"}, {"role", "editor"}});
  EXPECT_EQ(added.status, 200);
  EXPECT_NE(added.body.find("/console/set-up?token="), std::string::npos);
  // The address must be a single bare one: a list, a form with a display name and an empty field
  // are all refused.
  for (const std::string email : {"a@lab.example,b@lab.example", "\"A\" <a@lab.example>", ""}) {
    EXPECT_EQ(admin.Post("/console/staff/add", {{"email", email}, {"role", "editor"}}).status, 400) << email;
  }
  EXPECT_EQ(admin.Post("/console/staff/add", {{"email", "x@lab.example"}, {"role", "owner"}}).status, 400);
  // The two accounts of the fixture plus the third one; the refused posts created none.
  EXPECT_EQ(server_.Store().Staff().List().size(), 3u);
  EXPECT_EQ(admin.Post("/console/staff/role", {{"email", kEditor}, {"role", "admin"}}).status, 303);
  EXPECT_EQ(server_.Store().Staff().Find(kEditor)->role, StaffRole::Admin);
  EXPECT_EQ(admin.Post("/console/staff/remove", {{"email", kAdmin}}).status, 400) << "not one's own account";
  EXPECT_EQ(admin.Post("/console/staff/remove", {{"email", kEditor}}).status, 303);
  EXPECT_EQ(Location(editor.Get("/console/")), "/console/sign-in") << "a removed account's sessions end at once";
  // The newest entry comes first, so log[0] is the removal and log[2] the invitation. Three
  // entries for three changes also shows that refused requests are not logged.
  auto log = server_.Store().Staff().ListAudit(10, 0);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].action, "staff removed");
  EXPECT_EQ(log[0].staffEmail, kAdmin);
  EXPECT_EQ(log[2].action, "staff invited");
}

TEST_F(ConsoleTest, RemoveStaffEndsTheAccountAndItsSessionsAtOnce) {
  StaffBrowser editor = SignedIn(kEditor);
  std::string printed;
  ASSERT_EQ(Admin(server_, {"remove-staff", "--email", kEditor}, &printed), 0);
  EXPECT_EQ(Location(editor.Get("/console/messages")), "/console/sign-in");
  EXPECT_FALSE(StaffBrowser(server_.Port()).SignIn(kEditor, kPassword));
  // Exit code 1 means the command was understood but there was no such account any more; the
  // malformed commands below give 2.
  EXPECT_EQ(Admin(server_, {"remove-staff", "--email", kEditor}), 1);

  // In each of these the last argument is the wrong one, which is why the failure message prints
  // args.back().
  const std::vector<std::string> refused[] = {
      {"add-staff", "--email", "two@lab.example,three@lab.example"},
      {"add-staff", "--email", "new@lab.example", "--role", "owner"},
      {"add-staff", "--email", "new@lab.example", "--public-address", "ftp://lab.example"},
      {"add-staff", "--email", "new@lab.example", "--public-address", "https://lab.example/?next=x"},
  };
  for (const auto& args : refused) EXPECT_EQ(Admin(server_, args), 2) << args.back();
  EXPECT_EQ(server_.Store().Staff().List().size(), 1u) << "only the admin is left";
  // A refused add-staff must not have sent a link either; the helper returns an empty string when
  // the outbox holds none for that address.
  EXPECT_TRUE(SetUpLinkIn(server_.Folder() / "outbox", "new@lab.example").empty());
}

// Follows one message through its life: added, read by the app, edited, removed. Each step is
// checked through the app's endpoints or the store, and the audit list at the end has one entry
// per step.
TEST_F(ConsoleTest, AMessagePublishedWithAPictureIsWhatTheAppReadsUntilItIsRemoved) {
  StaffBrowser editor = SignedIn(kEditor);
  editor.Get("/console/messages?language=English");
  // A square PNG, so the server has to change both the format and the shape before the app can use
  // it.
  const std::string png = Png(300, 300, TwoHalves(300, 300, {200, 30, 30}, {30, 30, 200}));
  Reply added = editor.Upload("/console/messages/add",
                              {{"language", "English"}, {"title", "Flu <shots>"}, {"text", "Come in;*x\nMonday"}},
                              {{"picture", "flu.png", png, "image/png"}});
  ASSERT_EQ(added.status, 303) << added.body;
  auto messages = server_.Store().Content().ListMessages("English");
  ASSERT_EQ(messages.size(), 1u);
  const Message message = messages.front();
  EXPECT_EQ(message.title, "Flu <shots>");
  // The semicolon is stored as a comma, which breaks up the ";*" in the text that was sent. The
  // line break stays.
  EXPECT_EQ(message.text, "Come in,*x\nMonday") << "the app's record marker cannot form inside a value";

  TestClient app = server_.Client();
  Reply list = app.PostForm("/backend/Messages.php", {{"Language", "English"}});
  // The app gets the title as it was typed. Escaping belongs to the console's HTML only, as the
  // page check further down shows.
  EXPECT_NE(list.body.find("Flu <shots>"), std::string::npos);
  Reply picture = app.Get(std::string(wire::kMessagePicturesPath) + message.pictureName + ".jpg");
  ASSERT_EQ(picture.status, 200);
  JpegInfo info;
  ASSERT_TRUE(IsJpeg(picture.body, &info)) << "stored as JPEG, which the app decodes";
  EXPECT_EQ(info.width, console::kMessagePictureWidth);
  EXPECT_EQ(info.height, console::kMessagePictureHeight);

  Reply page = editor.Get("/console/messages?language=English");
  EXPECT_NE(page.body.find("Flu &lt;shots&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("Flu <shots>"), std::string::npos) << "everything written to HTML is escaped";

  const std::string id = std::to_string(message.id);
  editor.Get("/console/messages/edit?id=" + id);
  // The file list is empty: title and text change, and the picture must come back byte for byte
  // under the same name.
  EXPECT_EQ(editor.Upload("/console/messages/edit", {{"id", id}, {"title", "Flu shots"}, {"text", "Monday"}}, {})
                .status,
            303);
  EXPECT_EQ(server_.Store().Content().FindMessage(message.id)->title, "Flu shots");
  EXPECT_EQ(app.Get(std::string(wire::kMessagePicturesPath) + message.pictureName + ".jpg").body, picture.body)
      << "an edit without a picture keeps it";
  EXPECT_EQ(editor.Post("/console/messages/remove", {{"id", id}}).status, 303);
  EXPECT_TRUE(server_.Store().Content().ListMessages("English").empty());
  // Removing the message takes its picture away too, so the old picture address no longer answers.
  EXPECT_EQ(app.Get(std::string(wire::kMessagePicturesPath) + message.pictureName + ".jpg").status, 404);

  auto log = server_.Store().Staff().ListAudit(10, 0);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].action, "message added");
  EXPECT_EQ(log[1].action, "message changed");
  EXPECT_EQ(log[0].action, "message removed");
  EXPECT_EQ(log[0].staffEmail, kEditor);
}

TEST_F(ConsoleTest, PicturesThatAreNotAWholeJpegOrPngAreRefusedAndNothingIsStored) {
  StaffBrowser editor = SignedIn(kEditor);
  const std::string jpeg = SampleJpeg();
  const std::string png = Png(40, 40, TwoHalves(40, 40, {0, 0, 0}, {255, 255, 255}));
  struct Bad {
    const char* what;
    std::string bytes;
    int status;
  };
  // A missing file is a faulty form, 400; a file that is there but cannot be read as a whole
  // picture is 415. libjpeg only warns about a scan that ends early and fills in the rest, so a
  // decode that returns pixels does not prove that a JPEG is complete. The PNG loses its 12-byte
  // IEND chunk and 8 bytes before it.
  const Bad bad[] = {
      {"no file", "", 400},
      {"text", "just some text, not a picture", 415},
      {"a GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", 415},
      {"a JPEG cut short", jpeg.substr(0, jpeg.size() / 2), 415},
      {"a PNG cut short", png.substr(0, png.size() - 20), 415},
      {"a JPEG header only", jpeg.substr(0, 200), 415},
  };
  for (const auto& c : bad) {
    editor.Get("/console/messages");
    // Every file claims to be image/jpeg, so the refusals rest on the bytes and not on the
    // declared type.
    Reply reply = editor.Upload("/console/messages/add", {{"language", "English"}, {"title", "T"}, {"text", "x"}},
                                {{"picture", "p.jpg", c.bytes, "image/jpeg"}});
    EXPECT_EQ(reply.status, c.status) << c.what;
  }
  // This picture is good; only the language is unknown, which shows that the fields are checked as
  // well.
  Reply noLanguage = editor.Upload("/console/messages/add", {{"language", "Klingon"}, {"title", "T"}, {"text", "x"}},
                                   {{"picture", "p.jpg", jpeg, "image/jpeg"}});
  EXPECT_EQ(noLanguage.status, 400);
  EXPECT_TRUE(server_.Store().Content().ListMessages("").empty());
  EXPECT_EQ(AuditEntries(), 0u);
}

TEST(ConsolePictureTest, APictureIsTurnedUprightAsItsCameraSaysAndCutToTheAppsSize) {
  // Stored with red above blue; orientation 6 means "turn a quarter clockwise to view", which
  // puts the red half on the right.
  const std::string jpeg = EncodeJpeg(TwoHalves(200, 100, {220, 20, 20}, {20, 20, 220}), 200, 100, 95);
  // Only one pair is filled in per case: left and right when the seam ends up vertical, top and
  // bottom when it stays horizontal. The empty pair is all zeros and marks what is not to be
  // checked.
  struct Case {
    int orientation;
    std::array<int, 3> left, right, top, bottom;
  };
  const std::array<int, 3> red{220, 20, 20}, blue{20, 20, 220};
  // With red stored on top: 1 leaves it there, 6 turns the top to the right, 8 turns it to the
  // left, and 3 turns the picture over so that red is at the bottom.
  const Case cases[] = {{1, {}, {}, red, blue}, {6, blue, red, {}, {}}, {8, red, blue, {}, {}}, {3, {}, {}, blue, red}};
  for (const auto& c : cases) {
    auto prepared = console::PrepareUploadedPicture(JpegWithOrientation(jpeg, c.orientation), 640, 400);
    // The result is either the finished JPEG as a string or another alternative for a refusal;
    // std::get below would throw on the latter.
    ASSERT_TRUE(std::holds_alternative<std::string>(prepared)) << c.orientation;
    JpegInfo info;
    auto rgb = DecodeJpeg(std::get<std::string>(prepared), &info);
    ASSERT_TRUE(rgb);
    ASSERT_EQ(info.width, 640);
    ASSERT_EQ(info.height, 400);
    if (c.left != std::array<int, 3>{}) {
      // The sample points lie well away from the seam, 220 pixels to either side of the middle
      // here and 140 above and below it in the other branch, so blending at the seam cannot affect
      // them.
      EXPECT_TRUE(Near(PixelAt(*rgb, 640, 100, 200), c.left)) << c.orientation;
      EXPECT_TRUE(Near(PixelAt(*rgb, 640, 540, 200), c.right)) << c.orientation;
    } else {
      EXPECT_TRUE(Near(PixelAt(*rgb, 640, 320, 60), c.top)) << c.orientation;
      EXPECT_TRUE(Near(PixelAt(*rgb, 640, 320, 340), c.bottom)) << c.orientation;
    }
  }
}

TEST_F(ConsoleTest, TheRotaTableAndImportChangeThePharmaciesTheAppLists) {
  StaffBrowser editor = SignedIn(kEditor);
  TestClient app = server_.Client();
  // Reads the month as the app does. The app sends the month by name while the console's forms use
  // its number, so this also checks that both mean the same month.
  auto appList = [&] { return app.PostForm("/backend/NewBotika.php", {{"Month", "march"}, {"Year", "2027"}}).body; };

  editor.Get("/console/pharmacies?year=2027&month=3");
  // "rows" says how many numbered rows the form has. Row 2 is marked for removal and is dropped;
  // row 3 has no telephone and is kept with that field empty.
  Reply saved = editor.Upload("/console/pharmacies/save",
                              {{"year", "2027"}, {"month", "3"}, {"rows", "3"},
                               {"name-1", "Botika Santa Maria"}, {"address-1", "Kaya A 1"}, {"telephone-1", "111"},
                               {"duty-1", "1-15"}, {"name-2", "Botika Gone"}, {"remove-2", "on"},
                               {"name-3", "Botika Aurora"}, {"address-3", "Kaya B; 2"}, {"duty-3", "16-31"}},
                              {});
  ASSERT_EQ(saved.status, 303) << saved.body;
  // Every field ends with a semicolon, so the missing telephone shows as two in a row, and the
  // semicolon typed in "Kaya B; 2" has become a comma so that it cannot split the field.
  EXPECT_EQ(appList(), "Botika Santa Maria;Kaya A 1;111;1-15;Botika Aurora;Kaya B, 2;;16-31;");

  // The quoted field keeps its comma, and the blank line at the end adds no pharmacy. The import
  // replaces the month's whole list: the two saved pharmacies are gone from the next reading.
  Reply imported = editor.Upload("/console/pharmacies/import", {{"year", "2027"}, {"month", "3"}},
                                 {{"file", "march.csv", "Botika Uno,\"Kaya C, 3\",222,1-31\r\n\r\n", "text/csv"}});
  ASSERT_EQ(imported.status, 303) << imported.body;
  EXPECT_EQ(appList(), "Botika Uno;Kaya C, 3;222;1-31;");
  Reply tsv = editor.Upload("/console/pharmacies/import", {{"year", "2027"}, {"month", "3"}},
                            {{"file", "march.tsv", "Botika Dos\tKaya D\t333\t1-31\n", "text/plain"}});
  ASSERT_EQ(tsv.status, 303) << tsv.body;
  EXPECT_EQ(appList(), "Botika Dos;Kaya D;333;1-31;");

  struct BadFile {
    const char* what;
    std::string text;
    std::vector<std::string> named;
  };
  const BadFile bad[] = {
      {"tab lines with a short and a long one",
       "A\tb\tc\td\nB\tb\tc\n\nC\tb\tc\td\te\n", {"line 2: needs exactly four fields", "line 4: needs exactly four fields"}},
      {"CSV with an open quote and an empty name", "A,b,c,d\n\"B,b,c,d\n,b,c,d\n",
       {"line 2: a quoted field is not closed", "line 3: the name is empty"}},
      {"not UTF-8", "A,b,c,\xff\n", {"line 1: a field is not UTF-8"}},
      {"a field too long", "A," + std::string(400, 'b') + ",c,d\n", {"line 1: a field is longer"}},
      {"nothing in it", "\n\n", {"holds no pharmacy"}},
  };
  for (const auto& c : bad) {
    Reply reply = editor.Upload("/console/pharmacies/import", {{"year", "2027"}, {"month", "3"}},
                                {{"file", "bad.csv", c.text, "text/csv"}});
    EXPECT_EQ(reply.status, 400) << c.what;
    for (const auto& line : c.named) EXPECT_NE(reply.body.find(line), std::string::npos) << c.what << ": " << line;
    // The first two files begin with a good line, yet the list is unchanged: one bad line keeps
    // the whole file out.
    EXPECT_EQ(appList(), "Botika Dos;Kaya D;333;1-31;") << c.what << " stores nothing";
  }
  auto log = server_.Store().Staff().ListAudit(10, 0);
  // One save and two imports; the refused files left no entry.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].action, "pharmacies set");
  EXPECT_NE(log[0].detail.find("March 2027"), std::string::npos) << log[0].detail;
}

TEST_F(ConsoleTest, TextsKeepTheAppsLineBreaksAndAPreviewStoresNothing) {
  StaffBrowser editor = SignedIn(kEditor);
  editor.Get("/console/texts?page=privacy&language=Papiamentu");
  TestClient app = server_.Client();
  auto privacy = [&] { return app.PostForm("/backend/GetPrivacy.php", {{"Language", "Papiamentu"}}).body; };
  // Remembers whatever text the server starts with, so the preview is compared with that and not
  // with an assumed default.
  const std::string before = privacy();
  Reply preview = editor.Upload("/console/texts", {{"page", "privacy"}, {"language", "Papiamentu"},
                                                   {"text", "Line one\r\nLine <two>"}, {"action", "preview"}},
                                {});
  EXPECT_EQ(preview.status, 200);
  // The CRLF that browsers send for a line break becomes a plain line feed, and the preview
  // escapes the text because it is shown inside HTML.
  EXPECT_NE(preview.body.find("Line one\nLine &lt;two&gt;"), std::string::npos);
  EXPECT_EQ(privacy(), before);
  EXPECT_EQ(editor.Upload("/console/texts", {{"page", "privacy"}, {"language", "Papiamentu"},
                                             {"text", "Line one\r\nLine <two>"}, {"action", "save"}},
                          {})
                .status,
            303);
  EXPECT_EQ(privacy(), "Line one\nLine <two>");
  // 65537 characters, one more than 64 KiB. The text is refused as a whole and not cut to fit, as
  // the next reading shows.
  EXPECT_EQ(editor.Upload("/console/texts", {{"page", "privacy"}, {"language", "Papiamentu"},
                                             {"text", std::string(64 * 1024 + 1, 'x')}, {"action", "save"}},
                          {})
                .status,
            400);
  EXPECT_EQ(privacy(), "Line one\nLine <two>");
  // Only the save counts as a change; the preview and the refused text are not logged.
  EXPECT_EQ(AuditEntries(), 1u);
}

TEST_F(ConsoleTest, TheMenuPictureIsReplacedWithAJpegOfTheMenusSize) {
  StaffBrowser editor = SignedIn(kEditor);
  editor.Get("/console/menu-picture");
  // The colours do not matter here. The 500 by 200 PNG only has to come out as a JPEG of the
  // menu's fixed size.
  Reply set = editor.Upload("/console/menu-picture", {},
                            {{"picture", "menu.png", Png(500, 200, TwoHalves(500, 200, {1, 2, 3}, {4, 5, 6})),
                              "image/png"}});
  ASSERT_EQ(set.status, 303) << set.body;
  Reply served = server_.Client().Get(std::string(wire::kMenuPicturesPath) + "imagemenu.jpg");
  JpegInfo info;
  ASSERT_TRUE(IsJpeg(served.body, &info));
  EXPECT_EQ(info.width, console::kMenuPictureWidth);
  EXPECT_EQ(info.height, console::kMenuPictureHeight);
  // at(0) throws on an empty list, so a missing entry fails the test and does not read past the
  // end.
  EXPECT_EQ(server_.Store().Staff().ListAudit(1, 0).at(0).action, "menu picture set");
}

TEST_F(ConsoleTest, ANotificationIsConfirmedWithItsDeviceCountAndReachesThoseDevices) {
  TestClient devices = server_.Client();
  // Registers a device as the app would and tags it with a language. The reply to the registration
  // is the device's id, which the tag request and the later polls need.
  auto device = [&](const std::string& language) {
    Reply id = devices.PostForm(wire::kPushRegisterPath, {{wire::kPushAppIdField, wire::kDemoPushAppId}});
    devices.PostForm(wire::kPushTagsPath, {{wire::kPushAppIdField, wire::kDemoPushAppId},
                                           {wire::kPushDeviceIdField, id.body},
                                           {wire::kPushTagKeyField, "languageTagName"},
                                           {wire::kPushTagValueField, language}});
    return id.body;
  };
  const std::string english = device("English"), papiamentu = device("Papiamentu");
  StaffBrowser editor = SignedIn(kEditor);
  editor.Get("/console/notification");
  struct Audience {
    std::string audience, reach;
  };
  // Both devices count for "all" and only one for "English", which also checks the singular
  // wording.
  for (const auto& c : {Audience{"all", "2 devices"}, Audience{"English", "1 device"}}) {
    Reply confirm = editor.Post("/console/notification/confirm", {{"body", "Results <in>"}, {"audience", c.audience}});
    EXPECT_EQ(confirm.status, 200);
    EXPECT_NE(confirm.body.find("will reach <strong>" + c.reach), std::string::npos) << c.audience;
  }
  EXPECT_EQ(editor.Post("/console/notification/confirm", {{"body", ""}, {"audience", "all"}}).status, 400);
  Reply sent = editor.Post("/console/notification/send", {{"body", "Results <in>"}, {"audience", "English"}});
  EXPECT_EQ(sent.status, 200);
  auto poll = [&](const std::string& id) {
    return devices.Get(std::string(wire::kPushPollPath) + "?app_id=" + wire::kDemoPushAppId + "&device_id=" + id +
                       "&ack=0&wait=0")
        .body;
  };
  EXPECT_NE(poll(english).find("Results <in>"), std::string::npos);
  // Looks for the shorter "Results", so the message would be found here even if its ending were
  // written differently.
  EXPECT_EQ(poll(papiamentu).find("Results"), std::string::npos);
  auto log = server_.Store().Staff().ListAudit(1, 0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].action, "notification sent");
  EXPECT_NE(log[0].detail.find("(1 device)"), std::string::npos) << log[0].detail;
}

TEST_F(ConsoleTest, TheAuditLogListsChangesAndNoRouteEditsIt) {
  StaffBrowser editor = SignedIn(kEditor);
  editor.Get("/console/texts");
  editor.Upload("/console/texts", {{"page", "general"}, {"language", "English"}, {"text", "Hi"}, {"action", "save"}},
                {});
  Reply log = editor.Get("/console/audit");
  EXPECT_EQ(log.status, 200);
  EXPECT_NE(log.body.find("text set"), std::string::npos);
  EXPECT_NE(log.body.find(kEditor), std::string::npos);
  for (const std::string method : {"POST", "PUT", "DELETE"}) {
    httplib::Client client("127.0.0.1", server_.Port());
    // Builds the request by hand so that the method can vary, and gives it the editor's session
    // cookie. The 405 is therefore about the method and not about a missing session.
    auto reply = client.send([&] {
      httplib::Request request;
      request.method = method;
      request.path = "/console/audit";
      request.headers.emplace("Cookie", "kivora_console=" + *editor.Cookie("kivora_console"));
      request.body = "id=1";
      request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
      return request;
    }());
    // The result is empty when the connection fails, so it must be checked before it is read.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 405) << method;
  }
  EXPECT_EQ(AuditEntries(), 1u);
}

TEST(ConsoleCookieTest, SessionCookiesAreSecureWhenThePublicAddressIsHttps) {
  // throughTrustedProxy defaults to false, so only the cases that need a trusted proxy mention it.
  struct Case {
    std::string publicAddress;
    httplib::Headers headers;
    bool secure;
    bool throughTrustedProxy = false;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", {}, false},
      {"https://lab.example", {}, true},
      // Only a trusted proxy's word counts; this client is none.
      {"http://127.0.0.1:8080", {{"X-Forwarded-Proto", "https"}}, false},
      // The test's own address made a trusted proxy: the front marks the request, and its word holds.
      {"http://127.0.0.1:8080", {{"X-Forwarded-Proto", "https"}}, true, true},
      {"http://127.0.0.1:8080", {{"X-Forwarded-Proto", "http"}}, false, true},
  };
  for (const auto& c : cases) {
    // The public address and the trusted proxies are given to the server when it is built, so each
    // case starts its own.
    ServerSettings settings;
    settings.console.publicAddress = c.publicAddress;
    if (c.throughTrustedProxy) settings.http.trustedProxies.Add("127.0.0.1");
    TestServer server(settings);
    AddStaffMember(server.Store(), kEditor, StaffRole::Editor, kPassword);
    StaffBrowser browser(server.Port());
    // Both requests carry the same headers, as they would behind one proxy: opening the page
    // provides the form's token, and the sign-in sets the session cookie that is examined.
    browser.Get("/console/sign-in", c.headers);
    browser.Post("/console/sign-in", {{"email", kEditor}, {"password", kPassword}}, c.headers);
    // Searching with the "; " in front finds the cookie attribute and not the same letters inside
    // a value.
    EXPECT_EQ(browser.LastSetCookie().find("; Secure") != std::string::npos, c.secure)
        << c.publicAddress << (c.throughTrustedProxy ? " through a trusted proxy" : "");
  }
}

// Behind nginx the scheme is the proxy's word, believed only from a --trusted-proxy peer, which
// the HTTP front marks on the request.
TEST(ConsoleCookieTest, AForwardedHttpsCountsOnlyFromATrustedProxy) {
  struct Case {
    bool viaTrustedProxy;
    std::string forwardedProto;
    bool tls;
  };
  // The header's value is compared without regard to case or surrounding spaces, so " HTTPS "
  // counts. The last case has the right value but not the trusted peer, and an empty value here
  // means that the header is left out.
  const Case cases[] = {{true, "https", true}, {true, " HTTPS ", true}, {true, "http", false},
                        {true, "", false},     {false, "https", false}};
  // Declared before the storage, so it is destroyed after it and the folder outlives the database
  // kept in it.
  TempFolder folder;
  auto storage = OpenStorage(support::TestDatabaseFor(folder.Path()), folder.Path());
  PictureCache pictures(*storage);
  // The remaining members keep their defaults, so only the request can make the difference between
  // the cases.
  ServerContext context{*storage, pictures, {}, {}, {}};
  for (const auto& c : cases) {
    HttpRequest request;
    request.viaTrustedProxy = c.viaTrustedProxy;
    if (!c.forwardedProto.empty()) request.headers.emplace_back("X-Forwarded-Proto", c.forwardedProto);
    EXPECT_EQ(console::ServedOverTls(context, request), c.tls) << c.viaTrustedProxy << " " << c.forwardedProto;
  }
}

TEST(ConsoleTimeTest, AnIdleSessionEnds) {
  // Declared before the server that reads it, so it outlives it. Time moves only when the test
  // advances it, and no real waiting is needed.
  ManualClock clock;
  TestServerOptions options;
  options.clock = clock.Reader();
  TestServer server(options);
  AddStaffMember(server.Store(), kEditor, StaffRole::Editor, kPassword);
  StaffBrowser browser(server.Port());
  ASSERT_TRUE(browser.SignIn(kEditor, kPassword));
  clock.Advance(20 * 60);
  EXPECT_EQ(browser.Get("/console/").status, 200) << "used within the idle time";
  // Now 49 minutes after signing in but only 29 after the last request. The page still opens, so
  // the idle time runs from the last use and not from the sign-in.
  clock.Advance(29 * 60);
  EXPECT_EQ(browser.Get("/console/").status, 200);
  // 31 minutes without a request is too long, so the limit lies between 29 and 31 minutes.
  clock.Advance(31 * 60);
  EXPECT_EQ(Location(browser.Get("/console/")), "/console/sign-in");
}

}  // namespace
}  // namespace kivora::server::test
