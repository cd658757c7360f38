// The platform's session store and the HTTP client around it: the token kept in a file of its own,
// sent to the backend's addresses alone, and a reply's header fields read back.

#include "platform/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "platform/curl_http.hpp"
#include "platform/debug_log.hpp"
#include "support/scripted_server.hpp"

namespace kivora::platform {
namespace {

using support::ScriptedReply;
using support::ScriptedServer;

class SessionStoreTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at once apart. Clearing the folder first removes
  // what an earlier run with the same id may have left.
  SessionStoreTest() {
    folder = std::filesystem::temp_directory_path() / ("kivora-session-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  ~SessionStoreTest() override { std::filesystem::remove_all(folder); }
  std::filesystem::path File() const { return folder / kSessionFileName; }
  // Gives an empty string when the file is missing, so a test that cares must check existence
  // separately.
  std::string Read() const {
    std::ifstream in(File(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Runs the request to its end as a frame loop would.
  static Request Complete(CurlHttp& http, Request request) {
    // On timeout the request is returned unfinished, and the caller's checks have to catch it. It
    // is held by value throughout because dropping the handle would end the transfer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!request.IsDone() && std::chrono::steady_clock::now() < deadline) {
      http.Poll();
      http.Wait(5);
    }
    return request;
  }

  std::filesystem::path folder;
  DebugLog log;
};

TEST_F(SessionStoreTest, ATokenIsKeptForTheUserAloneAcrossRunsAndForgottenWithItsFile) {
  {
    // The scope ends this session before the file is examined, as the end of a run would, so the
    // next session can know the token only from disk.
    Session session(File(), "https://lab.example/", log);
    EXPECT_FALSE(session.HasToken());
    session.Keep("abc123");
  }
  // The file holds the bare token, with no newline or other framing.
  EXPECT_EQ(Read(), "abc123");
  // Compared for equality, so any permission for group or others fails. The mask leaves out the
  // set-id and sticky bits.
  EXPECT_EQ(std::filesystem::status(File()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Only the token's own file is in the folder: no temporary copy is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            1);

  Session next(File(), "https://lab.example/", log);
  // The result is a complete header line, or an empty string when nothing may be sent.
  EXPECT_EQ(next.AuthorizationFor("https://lab.example/backend/GetProfile.php?"),
            "Authorization: Bearer abc123");
  next.Forget();
  EXPECT_FALSE(std::filesystem::exists(File()));
  EXPECT_EQ(next.AuthorizationFor("https://lab.example/backend/GetProfile.php?"), "");
  // A new session on the same path shows that the token is gone from disk and not just from the
  // memory of the one that forgot it.
  EXPECT_FALSE(Session(File(), "https://lab.example/", log).HasToken());
  for (const auto& line : log.Take()) EXPECT_EQ(line.text.find("abc123"), std::string::npos) << line.text;
}

TEST_F(SessionStoreTest, OnlyATokenThatCanTravelInAHeaderIsKeptAndOnlyTheBackendIsGivenIt) {
  struct Case {
    std::string token;
    bool kept;
  };
  // Accepted are letters, digits and - . _ ~ + /, with = only as padding at the end: "==" has
  // nothing before the padding and "a=b" has it in the middle. 1024 characters is the last length
  // that passes. A line break would let the token start a header of its own.
  const Case cases[] = {
      {"0123456789abcdef", true},
      {"A-Z.a_z~0+9/x==", true},
      {std::string(1024, 'k'), true},
      {std::string(1025, 'k'), false},
      {"", false},
      {"==", false},
      {"a=b", false},
      {"two words", false},
      {"line\r\nX-Injected: 1", false},
      {"quote\"d", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    Session session(File(), "https://lab.example/base/", log);
    // With a token already held, a refused one must not leave it in place: HasToken and the file
    // both have to turn false, so a bad token signs out instead of changing nothing.
    session.Keep("previous");
    session.Keep(c.token);
    EXPECT_EQ(session.HasToken(), c.kept);
    EXPECT_EQ(std::filesystem::exists(File()), c.kept);
    EXPECT_EQ(Session(File(), "https://lab.example/base/", log).HasToken(), c.kept);
  }

  // The base is given without its trailing slash here, and must still match only at a path
  // boundary: "basement" begins with "base" but gets no token.
  Session session(File(), "https://lab.example/base", log);
  session.Keep("t0k");
  for (const char* url :
       {"https://lab.example/base/backend/Messages.php?", "https://lab.example/base/x.jpg"}) {
    EXPECT_EQ(session.AuthorizationFor(url), "Authorization: Bearer t0k") << url;
  }
  // Each address departs from the base in one respect: a sibling path, a longer folder name, a
  // host that merely starts the same, plain http, and a local file.
  for (const char* url : {"https://lab.example/other/backend/Messages.php?", "https://lab.example/basement/",
                          "https://lab.example.evil/base/", "http://lab.example/base/backend/Messages.php?",
                          "file:///tmp/x.jpg"}) {
    EXPECT_EQ(session.AuthorizationFor(url), "") << url;
  }
  // A file that another hand changed into something unusable signs the device out.
  std::ofstream(File(), std::ios::binary) << "broken\ntoken";
  // Loading applies a check too, so Keep is not the only gate a token passes.
  EXPECT_FALSE(Session(File(), "https://lab.example/base/", log).HasToken());
}

TEST_F(SessionStoreTest, TheHttpClientSendsTheTokenToTheBackendAloneAndHandsBackTheReplysHeaders) {
  // Both servers answer the same path, so only the address can decide which one gets the token.
  ScriptedServer backend, elsewhere;
  ScriptedReply reply{200, "Correct!"};
  reply.headers = {{"Kivora-Session", "fresh-token"}, {"X-Spaced", "  padded value  "}};
  backend.Route("POST", "/backend/CheckCode.php", reply);
  backend.Route("GET", "/backend/Images/Menu/imagemenu.jpg", ScriptedReply{404, "none"});
  elsewhere.Route("POST", "/backend/CheckCode.php", ScriptedReply{200, "other"});

  Session session(File(), backend.BaseUrl(), log);
  CurlHttp http;
  // The client is given a pointer, so the session is declared first and outlives it. Later Keep
  // and Forget calls must take effect without setting it again.
  http.SetSession(&session);
  // No token yet: no header.
  Request first = Complete(http, http.PostForm(backend.Url("backend/CheckCode.php?"), {{"Code", "1"}}));
  EXPECT_EQ(first.Error(), "");
  // Field names match in any letter case, the blanks around a value are stripped, and an absent
  // field reads as empty.
  EXPECT_EQ(first.Header("kivora-session"), "fresh-token");
  EXPECT_EQ(first.Header("KIVORA-SESSION"), "fresh-token");
  EXPECT_EQ(first.Header("X-Spaced"), "padded value");
  EXPECT_EQ(first.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(first.Header("Absent"), "");
  session.Keep(first.Header("Kivora-Session"));

  Complete(http, http.PostForm(backend.Url("backend/CheckCode.php?"), {{"Code", "2"}}));
  Request picture = Complete(http, http.GetPicture(backend.Url("backend/Images/Menu/imagemenu.jpg")));
  // An HTTP error status ends up in Error, and the request still carried the token, as sent[2]
  // shows below.
  EXPECT_EQ(picture.Error(), "404 Not Found");
  Complete(http, http.PostForm(elsewhere.Url("backend/CheckCode.php?"), {{"Code", "3"}}));
  auto sent = backend.Requests();
  // Two posts and the picture; the post to the other server must not appear here. The assertion
  // also guards the indexing that follows.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Header("Authorization"), "");
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer fresh-token");
  EXPECT_EQ(sent[2].Header("Authorization"), "Bearer fresh-token");
  ASSERT_EQ(elsewhere.Requests().size(), 1u);
  EXPECT_EQ(elsewhere.Requests()[0].Header("Authorization"), "");

  session.Forget();
  Complete(http, http.PostForm(backend.Url("backend/CheckCode.php?"), {{"Code", "4"}}));
  // Complete runs one request at a time, so the last one recorded is the post made after Forget.
  EXPECT_EQ(backend.Requests().back().Header("Authorization"), "");
}

}  // namespace
}  // namespace kivora::platform
