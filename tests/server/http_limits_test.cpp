// What the HTTP front refuses and how: ranges that would read past a picture, request heads
// too large or too slow, too many connections, bodies past their limit whatever their type,
// pictures too large to decode, and connections that must close after their reply.

#include "support/raw_connection.hpp"
#include "test_server.hpp"

#include "server/byte_range.hpp"
#include "server/multipart.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <sstream>

namespace kivora::server::test {

using support::RawConnection;
using support::StatusOf;
using support::BodyOf;
using support::PostRequest;
namespace {

using namespace std::chrono_literals;

// A real JPEG whose frame header claims `width` × `height`: what a decompression bomb looks
// like to a server that trusts the header.
std::string WithClaimedSize(std::string jpeg, int width, int height) {
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    auto length = static_cast<std::size_t>((static_cast<unsigned char>(jpeg[at + 2]) << 8) |
                                           static_cast<unsigned char>(jpeg[at + 3]));
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[at + 5] = static_cast<char>(height >> 8);
      jpeg[at + 6] = static_cast<char>(height & 0xff);
      jpeg[at + 7] = static_cast<char>(width >> 8);
      jpeg[at + 8] = static_cast<char>(width & 0xff);
      return jpeg;
    }
    at += 2 + length;
  }
  ADD_FAILURE() << "no frame header in the sample picture";
  return jpeg;
}

ServerSettings Limited(const std::function<void(HttpLimits&)>& change) {
  ServerSettings settings;
  change(settings.http);
  return settings;
}

// [SECTION] ranges

TEST(ByteRangeTest, OnlyASingleRangeInsideTheBodyIsEverServed) {
  using Kind = ByteRange::Kind;
  constexpr std::uint64_t kSize = 9000;
  struct Case {
    const char* header;
    Kind kind;
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {"bytes=0-99", Kind::Part, 0, 99},
      {"bytes=0-3000000", Kind::Part, 0, kSize - 1},  // an end past the body is the body's end
      {"bytes=8990-", Kind::Part, 8990, kSize - 1},
      {"bytes=-10", Kind::Part, kSize - 10, kSize - 1},
      {"bytes=-100000", Kind::Part, 0, kSize - 1},
      {"BYTES = 5-6", Kind::Whole, 0, 0},  // no blank allowed before "="
      {"bytes= 5 - 6 ", Kind::Part, 5, 6},
      {"bytes=100000-", Kind::Unsatisfiable, 0, 0},
      {"bytes=9000-9001", Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", Kind::Unsatisfiable, 0, 0},
      {"bytes=18446744073709551615-", Kind::Unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", Kind::Unsatisfiable, 0, 0},  // past 64 bits
      {"bytes=0-99999999999999999999999", Kind::Part, 0, kSize - 1},
      {"bytes=0-1,5-6", Kind::Whole, 0, 0},
      {"bytes=6-5", Kind::Whole, 0, 0},
      {"bytes=x-5", Kind::Whole, 0, 0},
      {"bytes=5", Kind::Whole, 0, 0},
      {"items=0-5", Kind::Whole, 0, 0},
      {"", Kind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    auto range = ParseByteRange(c.header, kSize);
    EXPECT_EQ(range.kind, c.kind) << c.header;
    if (range.kind == Kind::Part) {
      EXPECT_EQ(range.first, c.first) << c.header;
      EXPECT_EQ(range.last, c.last) << c.header;
    }
  }
  EXPECT_EQ(ParseByteRange("bytes=0-", 0).kind, Kind::Unsatisfiable);
  EXPECT_EQ(ParseByteRange("bytes=-5", 0).kind, Kind::Unsatisfiable);
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  TestServer server;
  TestClient client = server.Client();
};

TEST_F(HttpLimitsTest, RangesOfAPictureAreServedFromThePictureAlone) {
  const std::string picture = SampleJpeg(3);
  server.Store().Pictures().Put(PictureFolder::Messages, "range", MakePicture(picture));
  const std::string path = "/backend/Images/Messages/range.jpg";
  const std::string size = std::to_string(picture.size());
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=0-3000000", 206, "bytes 0-" + std::to_string(picture.size() - 1) + "/" + size, picture},
      {"bytes=10-19", 206, "bytes 10-19/" + size, picture.substr(10, 10)},
      {"bytes=-5", 206,
       "bytes " + std::to_string(picture.size() - 5) + "-" + std::to_string(picture.size() - 1) + "/" + size,
       picture.substr(picture.size() - 5)},
      {"bytes=100000-", 416, "bytes */" + size, "Range not satisfiable"},
      {"bytes=0-1,4-5", 200, "", picture},
  };
  for (const auto& c : cases) {
    auto reply = client.Get(path, {{"Range", c.range}});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
    auto contentRange = reply.headers.find("Content-Range");
    EXPECT_EQ(contentRange == reply.headers.end() ? "" : contentRange->second, c.contentRange) << c.range;
    auto length = reply.headers.find("Content-Length");
    ASSERT_NE(length, reply.headers.end()) << c.range;
    EXPECT_EQ(length->second, std::to_string(c.body.size())) << c.range;
  }

  // A range of an older version is not spliced into the current one.
  auto etag = client.Get(path).headers.find("ETag")->second;
  auto current = client.Get(path, {{"Range", "bytes=0-9"}, {"If-Range", etag}});
  EXPECT_EQ(current.status, 206);
  auto stale = client.Get(path, {{"Range", "bytes=0-9"}, {"If-Range", "\"older\""}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, picture);
}

// [SECTION] request heads

TEST_F(HttpLimitsTest, HeadsWithTooManyOrTooLargeHeadersAre431AndClosed) {
  auto head = [](int count, std::size_t valueSize) {
    std::string text = "GET /healthz HTTP/1.1\r\nHost: t\r\n";
    for (int i = 0; i < count; ++i)
      text += "X-" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
    return text + "\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"99 short headers", head(98, 4), 200},
      {"101 short headers", head(100, 4), 431},
      {"one 17 KiB header", head(1, 17 * 1024), 431},
      {"20 headers of 1 KiB", head(20, 1024), 431},
  };
  for (const auto& c : cases) {
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send(c.request)) << c.what;
    auto reply = connection.Receive();
    EXPECT_EQ(StatusOf(reply), c.status) << c.what;
    if (c.status == 431) {
      EXPECT_TRUE(connection.ClosedWithin(10s)) << c.what;
    }
  }
}

TEST_F(HttpLimitsTest, AnEndlessHeadIsCutOffAt431WhileOthersAreServed) {
  RawConnection flood(server.Port());
  ASSERT_TRUE(flood.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n"));
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "X-Flood-" + std::to_string(i) + ": yes\r\n";
  // Half a million lines were once all read and kept; now the server answers and stops
  // reading after its head limit, so sending soon fails or the answer arrives.
  bool answered = false;
  for (int round = 0; round < 500 && !answered; ++round) {
    if (!flood.Send(lines)) break;
    answered = flood.Readable(0ms);
  }
  EXPECT_EQ(StatusOf(flood.Receive()), 431);
  EXPECT_EQ(client.Get("/healthz").status, 200);
}

TEST(HttpSlowClientTest, AHeadMustArriveWholeWithinItsTimeoutHoweverSteadyItsLines) {
  TestServer server(Limited([](HttpLimits& limits) { limits.headTimeout = 400ms; }));
  RawConnection slow(server.Port());
  ASSERT_TRUE(slow.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n"));
  // One line every 100 ms would keep a per-line timer happy for ever.
  bool closed = false;
  for (int line = 0; line < 100 && !closed; ++line) {
    closed = slow.ClosedWithin(100ms) || !slow.Send("X-Slow: " + std::to_string(line) + "\r\n");
  }
  EXPECT_TRUE(closed) << "the head was still being read after 10 s";
  EXPECT_EQ(server.Client().Get("/healthz").status, 200);
}

// [SECTION] connections

using State = ConnectionTable::State;

// Waits until the front holds `count` connections in `state`. Connections are given up in the
// order in which they entered their state, so a test waits for the front to have taken one in
// before it opens the next.
bool WaitForConnections(const TestServer& server, State state, std::size_t count) {
  return WaitUntil([&] { return server.ConnectionsIn(state) == count; });
}

TEST(HttpConnectionsTest, EachClientAddressHasItsOwnCap) {
  TestServer server(Limited([](HttpLimits& limits) { limits.maxConnectionsPerAddress = 3; }));
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.Port(), "127.0.0.9"));
    ASSERT_TRUE(held.back()->Connected());
  }
  ASSERT_TRUE(WaitForConnections(server, State::Idle, 3));
  // The server's refusal comes after accept: the connection is closed without a reply.
  RawConnection fourth(server.Port(), "127.0.0.9");
  EXPECT_TRUE(fourth.ClosedWithin(10s));
  EXPECT_FALSE(held.front()->ClosedWithin(200ms)) << "the refusal must not take a held one";

  // Another address is not affected, and a freed slot is usable again.
  RawConnection other(server.Port(), "127.0.0.10");
  ASSERT_TRUE(other.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(other.Receive()), 200);
  held.pop_back();
  // Two held and `other`: the front has seen the close.
  ASSERT_TRUE(WaitUntil([&] { return server.OpenConnections() == 3; })) << server.OpenConnections();
  RawConnection again(server.Port(), "127.0.0.9");
  ASSERT_TRUE(again.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(again.Receive()), 200);
}

TEST(HttpConnectionsTest, WhenConnectionsRunShortIdleOnesAreClosedFirst) {
  TestServer server(Limited([](HttpLimits& limits) { limits.maxConnections = 3; }));
  // An idle kept-alive connection, then two that are busy sending their heads, the older first.
  RawConnection idle(server.Port());
  ASSERT_TRUE(idle.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_EQ(StatusOf(idle.Receive()), 200);
  ASSERT_TRUE(WaitForConnections(server, State::Idle, 1));
  RawConnection readingOld(server.Port());
  ASSERT_TRUE(readingOld.Send("GET /healthz HTTP/1.1\r\n"));
  ASSERT_TRUE(WaitForConnections(server, State::ReadingHead, 1));
  RawConnection readingNew(server.Port());
  ASSERT_TRUE(readingNew.Send("GET /healthz HTTP/1.1\r\n"));
  ASSERT_TRUE(WaitForConnections(server, State::ReadingHead, 2));

  RawConnection first(server.Port());
  ASSERT_TRUE(first.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(first.Receive()), 200);
  EXPECT_TRUE(idle.ClosedWithin(10s));
  // Once its answer is written `first` is idle again; a connection whose answer is still being
  // written is never closed for a newcomer. Both heads are still being read.
  ASSERT_TRUE(WaitForConnections(server, State::Idle, 1));
  EXPECT_EQ(server.ConnectionsIn(State::ReadingHead), 2u);
  EXPECT_EQ(server.OpenConnections(), 3u);

  // `first` is idle now and goes next; then the oldest head still being sent.
  RawConnection second(server.Port());
  ASSERT_TRUE(second.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(second.Receive()), 200);
  EXPECT_TRUE(first.ClosedWithin(10s));
  ASSERT_TRUE(second.Send("GET /healthz HTTP/1.1\r\n"));  // busy from now on
  ASSERT_TRUE(WaitForConnections(server, State::ReadingHead, 3));

  RawConnection third(server.Port());
  ASSERT_TRUE(third.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(third.Receive()), 200);
  EXPECT_TRUE(readingOld.ClosedWithin(10s));
  ASSERT_TRUE(readingNew.Send("Host: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(readingNew.Receive()), 200);
}

TEST(HttpConnectionsTest, RoomIsMadeAtTheAddressHoldingTheMost) {
  TestServer server(Limited([](HttpLimits& limits) { limits.maxConnections = 4; }));
  // The patient's connection is the oldest and idle, yet the crowd gives up its own.
  RawConnection patient(server.Port(), "127.0.0.21");
  ASSERT_TRUE(WaitForConnections(server, State::Idle, 1));
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (std::size_t i = 0; i < 3; ++i) {
    crowd.push_back(std::make_unique<RawConnection>(server.Port(), "127.0.0.20"));
    ASSERT_TRUE(WaitForConnections(server, State::Idle, i + 2));
  }
  RawConnection newcomer(server.Port(), "127.0.0.22");
  EXPECT_TRUE(crowd[0]->ClosedWithin(10s)) << "the crowd's oldest makes room";
  // The crowd's next connection replaces one of its own, however often it tries. Each round
  // starts from a full table whose crowd connections are silent, so there is always one of its
  // own to give up: a crowd connection still being answered is not closed for a newcomer.
  for (int i = 0; i < 3; ++i) {
    {
      RawConnection more(server.Port(), "127.0.0.20");
      EXPECT_TRUE(more.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
      EXPECT_EQ(StatusOf(more.Receive()), 200);
    }
    ASSERT_TRUE(WaitUntil([&] { return server.OpenConnections() == 3; })) << server.OpenConnections();
    crowd.push_back(std::make_unique<RawConnection>(server.Port(), "127.0.0.20"));
    ASSERT_TRUE(WaitUntil([&] { return server.OpenConnections() == 4; })) << server.OpenConnections();
  }
  for (RawConnection* kept : {&patient, &newcomer}) {
    ASSERT_TRUE(kept->Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(StatusOf(kept->Receive()), 200);
  }
}

TEST_F(HttpLimitsTest, ConnectionCloseIsHonouredAfterRefusalsAndPostsNeedALength) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a malformed form", PostRequest("/backend/GetProfile.php", "IdEmail=%zz", "Connection: close\r\n"),
       400},
      {"a bad target", "GET /backend/Images/Messages/%zz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
       400},
      {"an unknown path", "GET /nowhere HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 404},
      {"a fine request", "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 200},
      {"a POST without a length", "POST /backend/Messages.php HTTP/1.1\r\nHost: t\r\n\r\nLanguage=English",
       411},
      {"a garbled request line", "GARBAGE\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send(c.request)) << c.what;
    EXPECT_EQ(StatusOf(connection.Receive()), c.status) << c.what;
    EXPECT_TRUE(connection.ClosedWithin(10s)) << c.what;
  }

  // A chunked POST has its length and is served, and the connection stays open after it.
  RawConnection chunked(server.Port());
  ASSERT_TRUE(
      chunked.Send("POST /backend/Messages.php HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
                   "10\r\nLanguage=English\r\n0\r\n\r\n"));
  EXPECT_EQ(StatusOf(chunked.Receive()), 200);
  ASSERT_TRUE(chunked.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(BodyOf(chunked.Receive()), "ok");
}

// Only chunked is a transfer coding the server reads. A body under any other coding would be
// taken for plain bytes (or, without chunked, for the next request), so it is refused before a
// byte of it is read. Trailers after the last chunk count against the head limit, and routes
// never see them as headers.
TEST_F(HttpLimitsTest, TransferCodingsOtherThanChunkedAre501AndTrailersStayWithinTheHeadLimit) {
  auto chunkedPost = [](const std::string& codingHeaders, const std::string& trailer) {
    return "POST /backend/Messages.php HTTP/1.1\r\nHost: t\r\n" + codingHeaders +
           "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
           "10\r\nLanguage=English\r\n0\r\n" +
           trailer + "\r\n";
  };
  const std::string trailerOf20KiB = "X-Pad: " + std::string(20 * 1024, 'p') + "\r\n";
  const std::string trailerOf200KiB = "X-Pad: " + std::string(200 * 1024, 'p') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool closed;
  };
  const Case cases[] = {
      {"gzip, chunked", chunkedPost("Transfer-Encoding: gzip, chunked\r\n", ""), 501, true},
      {"gzip alone", PostRequest("/backend/Messages.php", "Language=English", "Transfer-Encoding: gzip\r\n"),
       501, true},
      {"chunked twice in one list", chunkedPost("Transfer-Encoding: chunked, chunked\r\n", ""), 501, true},
      {"gzip then chunked as two fields",
       chunkedPost("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", ""), 501, true},
      {"an unknown coding", chunkedPost("Transfer-Encoding: x-kivora, chunked\r\n", ""), 501, true},
      {"chunked in capitals", chunkedPost("Transfer-Encoding: CHUNKED\r\n", ""), 200, false},
      {"chunked with a small trailer", chunkedPost("Transfer-Encoding: chunked\r\n", "X-Checksum: 1\r\n"),
       200, false},
      {"a trailer past the head limit", chunkedPost("Transfer-Encoding: chunked\r\n", trailerOf20KiB), 431,
       true},
      {"a trailer far past the head limit", chunkedPost("Transfer-Encoding: chunked\r\n", trailerOf200KiB),
       400, true},
  };
  for (const auto& c : cases) {
    RawConnection connection(server.Port());
    connection.Send(c.request);
    std::string reply = connection.Receive();
    EXPECT_EQ(StatusOf(reply), c.status) << c.what << "\n" << reply.substr(0, 300);
    if (c.closed) {
      EXPECT_TRUE(connection.ClosedWithin(10s)) << c.what;
    } else {
      ASSERT_TRUE(connection.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n")) << c.what;
      EXPECT_EQ(BodyOf(connection.Receive()), "ok") << c.what;
    }
  }

  // A trailer cannot pose as a header: a session sent only in the trailer signs nobody in.
  const std::string email = "trailer@orvanta.example";
  ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(email)).status, 200);
  const std::string form = "IdEmail=" + std::string("trailer%40orvanta.example");
  std::ostringstream request;
  request << "POST /backend/GetProfile.php HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
          << "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
          << std::hex << form.size() << "\r\n"
          << form << "\r\n0\r\nAuthorization: Bearer " << client.Session() << "\r\n\r\n";
  RawConnection sneaky(server.Port());
  ASSERT_TRUE(sneaky.Send(request.str()));
  EXPECT_EQ(StatusOf(sneaky.Receive()), 401);
}

// [SECTION] bodies and fields

TEST_F(HttpLimitsTest, TheFormLimitHoldsWhateverTheDeclaredType) {
  const std::string email = "types@orvanta.example";
  ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(email)).status, 200);
  const std::string big =
      "EmailField=" + email +
      "&LanguageField=English&PhoneField=1&BloodgroupField=O&AllergiesField=" + std::string(9 * 1024, 'x');
  const char* types[] = {"", "text/plain", "APPLICATION/X-WWW-FORM-URLENCODED",
                         "application/x-www-form-urlencoded; charset=utf-8", "application/octet-stream"};
  for (const char* type : types) {
    std::string header = *type ? std::string("Content-Type: ") + type + "\r\n" : "";
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send(PostRequest("/backend/UpdateProfile.php", big, header))) << type;
    EXPECT_EQ(StatusOf(connection.Receive()), 413) << "type \"" << type << "\"";
    // Chunked, the size is only known while reading, and the limit still holds.
    RawConnection chunked(server.Port());
    std::ostringstream request;
    request << "POST /backend/UpdateProfile.php HTTP/1.1\r\nHost: t\r\n"
            << header << "Transfer-Encoding: chunked\r\n\r\n"
            << std::hex << big.size() << "\r\n"
            << big << "\r\n0\r\n\r\n";
    chunked.Send(request.str());
    EXPECT_EQ(StatusOf(chunked.Receive()), 413) << "chunked, type \"" << type << "\"";
  }
  auto pieces = SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).body, ";");
  ASSERT_EQ(pieces.size(), 12u);
  EXPECT_EQ(pieces[10], "") << "no oversized allergies were stored";
}

TEST_F(HttpLimitsTest, EachStoredFieldHasItsOwnCap) {
  const std::string email = "fields@orvanta.example";
  ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(email)).status, 200);
  auto update = [&](const std::string& phone, const std::string& allergies) {
    return client.PostForm("/backend/UpdateProfile.php", {{"EmailField", email},
                                                          {"LanguageField", "English"},
                                                          {"PhoneField", phone},
                                                          {"BloodgroupField", "O+"},
                                                          {"AllergiesField", allergies}});
  };
  EXPECT_EQ(update("1", std::string(2000, 'a')).status, 200);
  auto tooLong = update("1", std::string(2001, 'a'));
  EXPECT_EQ(tooLong.status, 413);
  EXPECT_EQ(tooLong.body, "Field AllergiesField too long");
  EXPECT_EQ(update(std::string(33, '5'), "none").status, 413);
  auto longName = Registration("other@orvanta.example", "English", std::string(101, 'n'));
  EXPECT_EQ(client.PostForm("/backend/Register.php", longName).status, 413);

  auto pieces = SplitKeepEmpty(client.PostForm("/backend/GetProfile.php", {{"IdEmail", email}}).body, ";");
  ASSERT_EQ(pieces.size(), 12u);
  EXPECT_EQ(pieces[10], std::string(2000, 'a'));
  EXPECT_FALSE(server.Store().Accounts().Find("other@orvanta.example"));
}

TEST_F(HttpLimitsTest, PhotosClaimingMorePixelsThanTheAppSendsAreRefusedUndecoded) {
  const std::string email = "bomb@orvanta.example";
  ASSERT_EQ(client.PostForm("/backend/Register.php", Registration(email)).status, 200);
  const std::string sample = SampleJpeg(1);
  struct Case {
    int width, height, status;
  };
  const Case cases[] = {{8192, 8192, 413}, {2049, 100, 413}, {100, 3000, 413}, {60000, 60000, 413}};
  for (const auto& c : cases) {
    auto reply = client.UploadPhoto(email + ".jpg", WithClaimedSize(sample, c.width, c.height));
    EXPECT_EQ(reply.status, c.status) << c.width << "x" << c.height;
  }
  EXPECT_EQ(client.Get("/backend/Images/Profile/" + email + ".jpg").status, 404);
  EXPECT_EQ(client.UploadPhoto(email + ".jpg", sample).status, 200);
}

// [SECTION] the multipart reader

TEST(MultipartTest, BoundariesAndPartsAreReadStrictly) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b\""), "a b");
  EXPECT_EQ(MultipartBoundary("application/x-www-form-urlencoded"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary="), std::nullopt);

  const std::string good =
      "--b\r\nContent-Disposition: form-data; name=\"frameCount\"\r\n\r\n12\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a@b.jpg\"\r\n"
      "Content-Type: image/jpg\r\n\r\n\xff\xd8\r\n-b\r\n--b--\r\n";
  auto parts = ParseMultipart(good, "b");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "frameCount");
  EXPECT_EQ((*parts)[0].content, "12");
  EXPECT_EQ((*parts)[1].fileName, "a@b.jpg");
  EXPECT_EQ((*parts)[1].contentType, "image/jpg");
  EXPECT_EQ((*parts)[1].content, "\xff\xd8\r\n-b") << "a near-delimiter inside content is content";

  const char* malformed[] = {
      "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n",  // no closing delimiter
      "--b\r\nContent-Disposition: attachment; name=\"x\"\r\n\r\n1\r\n--b--",
      "--b\r\nContent-Disposition: form-data\r\n\r\n1\r\n--b--",  // no name
      "--b\r\n\r\n1\r\n--b--",
      "",
  };
  for (const char* body : malformed) EXPECT_FALSE(ParseMultipart(body, "b")) << body;
}

}  // namespace
}  // namespace kivora::server::test
