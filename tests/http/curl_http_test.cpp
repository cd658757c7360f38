// CurlHttp against real sockets on loopback: the scripted server for well-formed HTTP, and a raw
// one-shot socket server where a reply must be malformed in ways httplib never writes.

#include "platform/curl_http.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/task.hpp"
#include "http/http_test_support.hpp"
#include "support/scripted_server.hpp"
#include "support/test_pictures.hpp"

namespace kivora::platform {
namespace {

using support::ReceivedRequest;
using support::ScriptedReply;
using support::ScriptedServer;
using testing::kPatience;
using testing::ListenOnLoopback;
using testing::PollUntil;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Tests that expect a failure use these limits. They have to stay below the patience of PollUntil
// and RunFrames, or the test gives up before the client reports its own error.
CurlHttpOptions ShortTimeouts() {
  CurlHttpOptions options;
  options.connectTimeoutMs = 2000;
  options.lowSpeedTimeSeconds = 1;
  return options;
}

// Polls on the calling thread until the request ends. Callers wrap it in ASSERT_TRUE so that a
// request that never ends stops the test before its results are read.
bool Complete(CurlHttp& http, const Request& request) {
  return PollUntil(http, [&] { return request.IsDone(); });
}

// Copies by iterator range, so zero bytes inside the JPEG survive; building from a C string would
// stop at the first one.
std::string JpegString(const Image& image) {
  const auto bytes = EncodeJpeg(image);
  return {bytes.begin(), bytes.end()};
}

// Listens on 127.0.0.1, answers one connection with fixed bytes after reading the request head.
class RawServer {
 public:
  // The socket listens before the thread starts, so Url() is usable as soon as the constructor
  // returns, and a client that connects before accept() runs simply waits in the queue.
  explicit RawServer(std::string reply) {
    listener_ = ListenOnLoopback(port_, "raw server");
    thread_ = std::thread([this, reply = std::move(reply)] {
      // Blocks until a client connects or the destructor shuts the listener down; in the second
      // case it returns a negative value and the thread ends without replying.
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      // Five seconds without data ends the read, so a client that connects but sends nothing
      // cannot hold up the join in the destructor.
      timeval timeout{5, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      std::string head;
      char buffer[4096];
      // The request may arrive in several pieces. Searching the whole collected text, not just the
      // latest piece, finds the blank line even when it is split across two reads.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        // Zero means the client closed its side, and a negative value is an error or the timeout.
        // The reply is still attempted, and MSG_NOSIGNAL keeps a vanished client from killing the
        // process with SIGPIPE.
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(connection);
    });
  }
  // The shutdown wakes a thread still blocked in accept() when no client ever came. Without it the
  // join could wait forever, and without the join the destruction of a running std::thread would
  // terminate the program.
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  // The path is arbitrary, because the thread sends the same reply whatever is asked for.
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/raw"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(CurlHttpForm, FieldsArriveInOrderAndIntact) {
  ScriptedServer server;
  server.Route("POST", "/backend/SendCode.php", ScriptedReply{.body = "Email sent"});
  CurlHttp http;
  // Each field would be damaged by missing or wrong escaping: a bare '+' decodes to a space, '&'
  // and '=' would split the pair, and '%' would start an escape. The empty value must still arrive
  // as a field.
  const FormFields fields = {
      {"Email", "ana+test@example.org"}, {"Text", "&=+ é‘ 100%"}, {"Empty", ""}, {"Name With Space", "a b"}};

  // The address ends in a bare '?', while the route is registered without it; the empty query must
  // not stop the two from matching.
  Request request = http.PostForm(server.Url("backend/SendCode.php?"), fields);
  // A request counts as in flight from the call that makes it, before the first poll.
  EXPECT_EQ(http.InFlight(), 1);
  ASSERT_TRUE(Complete(http, request));

  EXPECT_EQ(request.Error(), "");
  EXPECT_EQ(request.Text(), "Email sent");
  EXPECT_EQ(request.UploadProgress(), 1.0f);
  EXPECT_EQ(request.DownloadProgress(), 1.0f);
  EXPECT_EQ(http.InFlight(), 0);
  ASSERT_EQ(server.RequestCount(), 1u);
  const ReceivedRequest received = server.Requests()[0];
  EXPECT_EQ(received.method, "POST");
  EXPECT_THAT(received.Header("Content-Type"), HasSubstr("application/x-www-form-urlencoded"));
  EXPECT_EQ(received.form, fields);
}

TEST(CurlHttpForm, EveryByteArrivesAsSentAndTheBodyIsOnlyUnreservedCharactersAndEscapes) {
  // Includes the zero byte, so key and value are each 256 bytes long and would be cut short by
  // code that treats them as C strings.
  std::string everyByte;
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  const FormFields fields = {{everyByte, everyByte}, {"plain-._~AZaz09", ""}};

  const std::string body = CurlHttp::EncodeForm(fields);
  // Any '&' inside the data is escaped as %26, so the last bare one is the separator before the
  // second field. The empty value still leaves its '='.
  EXPECT_EQ(body.substr(body.rfind('&')), "&plain-._~AZaz09=");
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '%') {
      // Stops the test before the two digits are read if an escape is cut off at the end of the
      // body.
      ASSERT_LT(i + 2, body.size());
      // isxdigit accepts both cases, so the islower checks demand capitals: %0A passes and %0a
      // fails.
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(body[i + 1])) &&
                  std::isxdigit(static_cast<unsigned char>(body[i + 2])) &&
                  !std::islower(static_cast<unsigned char>(body[i + 1])) &&
                  !std::islower(static_cast<unsigned char>(body[i + 2])))
          << "escape at " << i << ": " << body.substr(i, 3);
      // Skips the two digits; the loop's own increment then moves past them to the next character.
      i += 2;
    } else {
      // '&' and '=' are allowed only as separators. '+' is not in the set, so a space has to be
      // sent as %20. The casts matter because isalnum is undefined for negative char values.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~&=").find(c) != std::string_view::npos)
          << "unescaped byte " << static_cast<int>(static_cast<unsigned char>(c)) << " at " << i;
    }
  }

  // The first half checks the encoder alone. This half checks that PostForm sends exactly those
  // bytes and that an independent parser turns them back into the same fields.
  ScriptedServer server;
  server.Route("POST", "/form", ScriptedReply{.body = "ok"});
  CurlHttp http;
  Request request = http.PostForm(server.Url("form"), fields);
  ASSERT_TRUE(Complete(http, request));
  EXPECT_EQ(request.Error(), "");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].body, body);
  EXPECT_EQ(server.Requests()[0].form, fields);
}

// An empty field list must give an empty body, not a stray separator, and an empty reply is a
// success, not an error.
TEST(CurlHttpForm, NoFieldsPostsAnEmptyBody) {
  ScriptedServer server;
  server.Route("POST", "/empty", ScriptedReply{.body = ""});
  CurlHttp http;
  Request request = http.PostForm(server.Url("empty"), {});
  ASSERT_TRUE(Complete(http, request));
  EXPECT_EQ(request.Error(), "");
  EXPECT_EQ(request.Text(), "");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].body, "");
}

// expectedError does two jobs: it is the text to compare, and when empty it marks the case as a
// success whose body is checked too.
struct StatusCase {
  const char* name;
  int status;
  const char* expectedError;  // "" for success
};

// The cases pin the border between success and failure: 399 still delivers its body, while 400 is
// already an error.
TEST(CurlHttpStatus, ErrorTextIsCodeAndPhrase) {
  const StatusCase cases[] = {
      {"404", 404, "404 Not Found"},
      {"500", 500, "500 Internal Server Error"},
      {"400", 400, "400 Bad Request"},
      {"399 is still a success", 399, ""},
      {"202", 202, ""},
  };
  ScriptedServer server;
  CurlHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is routed again in each round, so the test relies on the newest reply for a
    // path replacing the earlier one.
    server.Route("POST", "/status", ScriptedReply{.status = c.status, .body = "body of the reply"});
    Request request = http.PostForm(server.Url("status"), {{"Language", "English"}});
    ASSERT_TRUE(Complete(http, request));
    EXPECT_EQ(request.Error(), c.expectedError);
    if (std::string(c.expectedError).empty()) {
      EXPECT_EQ(request.Text(), "body of the reply");
    }
  }
  Request unrouted = http.PostForm(server.Url("nowhere.php?"), {});
  ASSERT_TRUE(Complete(http, unrouted));
  EXPECT_EQ(unrouted.Error(), "404 Not Found");

  // For a picture the status decides before the body does: the error is the 404, not a complaint
  // that the reply is no JPEG.
  Request picture = http.GetPicture(server.Url("Images/Menu/missing.jpg"));
  ASSERT_TRUE(Complete(http, picture));
  EXPECT_EQ(picture.Error(), "404 Not Found");
  EXPECT_EQ(picture.Picture(), nullptr);
}

// A phrase in the status line wins even if it is not the usual one. A missing or blank phrase is
// filled in from the code, and a code without a known phrase stands alone, so 599 gives "599" with
// no trailing space.
TEST(CurlHttpStatus, PhraseComesFromTheStatusLineOrTheStandardTable) {
  const struct {
    const char* statusLine;
    const char* expectedError;
  } cases[] = {
      {"HTTP/1.1 503 Busy Rebuilding Index", "503 Busy Rebuilding Index"},
      {"HTTP/1.1 404", "404 Not Found"},
      {"HTTP/1.1 502 ", "502 Bad Gateway"},
      {"HTTP/1.1 599", "599"},
  };
  CurlHttp http(ShortTimeouts());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statusLine);
    // A new server is needed for each case because it answers a single connection. Content-Length
    // matches the two bytes of "no", so the reply is malformed in its status line at most, and
    // "Connection: close" tells the client not to reuse the socket.
    RawServer raw(std::string(c.statusLine) + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
    Request request = http.PostForm(raw.Url(), {{"a", "b"}});
    ASSERT_TRUE(Complete(http, request));
    EXPECT_EQ(request.Error(), c.expectedError);
  }
}

TEST(CurlHttpNetwork, RefusedConnectionFailsWithCurlsText) {
  // A port that was just free on loopback has nothing listening on it.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves the port at 0, which asks the system to pick a free one;
  // getsockname then reads back which one it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  ::close(probe);

  CurlHttp http(ShortTimeouts());
  Request request = http.PostForm("http://127.0.0.1:" + std::to_string(port) + "/backend/GetProfile.php?",
                                  {{"IdEmail", "a@b.c"}});
  ASSERT_TRUE(Complete(http, request));
  // The first letter is left out so that both "Connect" and "connect" match.
  EXPECT_THAT(request.Error(), HasSubstr("onnect"));
  EXPECT_EQ(request.Text(), "");
}

// Files on disk go through LoadLocalPicture. A file address given to GetPicture still completes by
// polling like any other request, but with an error and no picture.
TEST(CurlHttpNetwork, OnlyWebAddressesGoOverTheNetwork) {
  CurlHttp http;
  Request request = http.GetPicture("file:///etc/hostname");
  ASSERT_TRUE(Complete(http, request));
  EXPECT_NE(request.Error(), "");
  EXPECT_EQ(request.Picture(), nullptr);
}

TEST(CurlHttpNetwork, OversizedReplyFails) {
  ScriptedServer server;
  server.Route("POST", "/big", ScriptedReply{.body = std::string(5000, 'x')});
  CurlHttpOptions options;
  // The reply of 5000 bytes is five times this limit, and the limit itself must appear in the
  // error text.
  options.maxBodyBytes = 1000;
  CurlHttp http(options);
  Request request = http.PostForm(server.Url("big"), {});
  ASSERT_TRUE(Complete(http, request));
  EXPECT_THAT(request.Error(), HasSubstr("larger than 1000"));
}

struct Outcome {
  bool finished = false;
  std::string error;
  std::string text;
};

// The request is taken by value so that the coroutine frame owns it while suspended; a reference
// to the caller's temporary would dangle after Start returns. The outcome is a reference, so it
// must outlive the task's last resume.
Task AwaitReply(Request request, Outcome& outcome) {
  co_await request;
  // Nothing suspends after this line, so a caller that sees finished set also finds the error and
  // text filled in.
  outcome.finished = true;
  outcome.error = request.Error();
  outcome.text = request.Text();
}

// Drives client and tasks as the frame loop does, bounded by patience.
bool RunFrames(CurlHttp& http, Scheduler& scheduler, const Outcome& outcome) {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t frame = 0;
  while (!outcome.finished) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Gives up with false, so that a task that never resumes fails the test instead of hanging it.
    if (t > std::chrono::duration<double>(kPatience).count()) return false;
    // Polling comes before the tasks are resumed, so a reply that completes in this round can wake
    // its task in the same round.
    http.Poll();
    scheduler.BeginFrame(++frame, t);
    scheduler.ResumeReady();
    http.Wait(5);
  }
  return true;
}

TEST(CurlHttpTask, AwaitingTaskResumesWithTheReply) {
  ScriptedServer server;
  server.Route("POST", "/backend/GetPrivacy.php", ScriptedReply::Delayed("Privacy text", 50ms));
  CurlHttp http;
  Scheduler scheduler;
  Outcome outcome;
  scheduler.Start(
      AwaitReply(http.PostForm(server.Url("backend/GetPrivacy.php?"), {{"Language", "English"}}), outcome),
      &outcome);
  // The reply can only be taken in by polling, which has not happened yet, so the task cannot have
  // finished whatever the server's delay.
  EXPECT_FALSE(outcome.finished);
  ASSERT_TRUE(RunFrames(http, scheduler, outcome));
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.text, "Privacy text");
  EXPECT_EQ(http.InFlight(), 0);
}

// The connection succeeds but no reply comes, so the connect timeout does not apply. libcurl's
// low-speed check ends the transfer after the one second set in ShortTimeouts, and its "too slow"
// text reaches the awaiting task.
TEST(CurlHttpTask, StalledServerFailsAfterTheLowSpeedTime) {
  ScriptedServer server;
  server.Route("POST", "/backend/Messages.php", ScriptedReply::Stalled());
  CurlHttp http(ShortTimeouts());
  Scheduler scheduler;
  Outcome outcome;
  scheduler.Start(
      AwaitReply(http.PostForm(server.Url("backend/Messages.php?"), {{"Language", "English"}}), outcome),
      &outcome);
  ASSERT_TRUE(RunFrames(http, scheduler, outcome));
  EXPECT_THAT(outcome.error, HasSubstr("too slow"));
  EXPECT_EQ(http.InFlight(), 0);
}

TEST(CurlHttpMultipart, ServerParsesFieldsAndTheFilePart) {
  ScriptedServer server;
  server.Route("POST", "/backend/UploadImageProfile.php", ScriptedReply{.body = "uploaded"});
  CurlHttp http;
  FilePart file{"file", "ana@example.org.jpg", "image/jpeg", {}};
  // The cast keeps the low eight bits, so 36 gives 252 and 37 gives 259 - 256 = 3. As 7 is odd,
  // all 256 byte values occur before the pattern repeats, including zero and line breaks that
  // could upset a multipart parser.
  for (int i = 0; i < 100000; ++i) file.bytes.push_back(static_cast<std::uint8_t>(i * 7));
  const FormFields fields = {{"frameCount", "42"}, {"note", "é & ‘x’"}};

  Request request = http.PostMultipart(server.Url("backend/UploadImageProfile.php"), fields, file);
  ASSERT_TRUE(Complete(http, request));

  EXPECT_EQ(request.Error(), "");
  EXPECT_EQ(request.Text(), "uploaded");
  EXPECT_EQ(request.UploadProgress(), 1.0f);
  ASSERT_EQ(server.RequestCount(), 1u);
  const ReceivedRequest received = server.Requests()[0];
  EXPECT_THAT(received.Header("Content-Type"), HasSubstr("multipart/form-data"));
  EXPECT_EQ(received.form, fields);
  ASSERT_EQ(received.files.size(), 1u);
  EXPECT_EQ(received.files[0].name, "file");
  EXPECT_EQ(received.files[0].fileName, "ana@example.org.jpg");
  EXPECT_EQ(received.files[0].contentType, "image/jpeg");
  // The string is built from the iterator range, so the comparison covers the length and every
  // byte, zeros included.
  EXPECT_EQ(received.files[0].content, std::string(file.bytes.begin(), file.bytes.end()));
}

TEST(CurlHttpPicture, JpegBodyDecodes) {
  ScriptedServer server;
  server.Route(
      "GET", "/backend/Images/Menu/imagemenu.jpg",
      ScriptedReply{.body = JpegString(support::MakeTestImage(64, 48)), .contentType = "image/jpeg"});
  CurlHttp http;
  Request request = http.GetPicture(server.Url("backend/Images/Menu/imagemenu.jpg"));
  // Nothing has been polled yet, so no part of the body can have been counted.
  EXPECT_EQ(request.DownloadProgress(), 0.0f);
  ASSERT_TRUE(Complete(http, request));
  EXPECT_EQ(request.Error(), "");
  ASSERT_NE(request.Picture(), nullptr);
  // JPEG is lossy, so the size is compared and not the pixels.
  EXPECT_EQ(request.Picture()->Width(), 64);
  EXPECT_EQ(request.Picture()->Height(), 48);
  EXPECT_EQ(request.DownloadProgress(), 1.0f);
}

TEST(CurlHttpPicture, DownloadProgressMovesUpToOne) {
  const std::string jpeg = JpegString(support::MakeTestImage(200, 150));
  ScriptedServer server;
  ScriptedReply reply{.body = jpeg, .contentType = "image/jpeg"};
  // Four pieces with a pause between them leave time for polls while the body is only partly
  // there; sent in one go, the progress could jump straight from 0 to 1.
  reply.pieces = 4;
  reply.pieceDelay = 60ms;
  server.Route("GET", "/backend/Images/Messages/3.jpg", reply);
  CurlHttp http;
  Request request = http.GetPicture(server.Url("backend/Images/Messages/3.jpg"));
  std::vector<float> seen;
  ASSERT_TRUE(PollUntil(http, [&] {
    // The sample is taken before the check for completion, so the final value is recorded as well.
    seen.push_back(request.DownloadProgress());
    return request.IsDone();
  }));
  EXPECT_EQ(request.Error(), "");
  // Equal neighbours count as sorted: progress may stand still between pieces but must not fall
  // back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](float p) { return p > 0 && p < 1; }));
  EXPECT_EQ(request.DownloadProgress(), 1.0f);
  // A download has no body to send, and its upload side still reports complete at the end.
  EXPECT_EQ(request.UploadProgress(), 1.0f);
}

// Each body arrives as a complete HTTP reply labelled image/jpeg, so the failure has to come from
// decoding. The truncated case starts like a real JPEG, so checking only its first bytes would not
// be enough.
TEST(CurlHttpPicture, BodyThatIsNotAWholeJpegFails) {
  const std::string jpeg = JpegString(support::MakeTestImage(64, 48));
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"truncated", jpeg.substr(0, jpeg.size() / 2)},
      {"html", "<html><body>Not here</body></html>"},
      {"empty", ""},
  };
  ScriptedServer server;
  CurlHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("GET", "/bad.jpg", ScriptedReply{.body = c.body, .contentType = "image/jpeg"});
    Request request = http.GetPicture(server.Url("bad.jpg"));
    ASSERT_TRUE(Complete(http, request));
    EXPECT_THAT(request.Error(), HasSubstr("JPEG"));
    EXPECT_EQ(request.Picture(), nullptr);
  }
}

TEST(CurlHttpLocal, LoadsAFileAtTheNextPoll) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("kivora_http_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The space is passed on as it is, so the loader has to accept a path that is not
  // percent-escaped.
  const auto good = dir / "picked photo.jpg";
  const auto bad = dir / "notes.jpg";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded below.
  std::ofstream(good, std::ios::binary) << JpegString(support::MakeTestImage(40, 30));
  std::ofstream(bad, std::ios::binary) << "not a picture";

  CurlHttp http;
  Request loaded = http.LoadLocalPicture("file://" + good.string());
  Request missing = http.LoadLocalPicture("file://" + (dir / "absent.jpg").string());
  Request undecodable = http.LoadLocalPicture("file://" + bad.string());
  // Never complete inside the call, so that awaiting it always suspends as for a download.
  EXPECT_FALSE(loaded.IsDone());
  // The missing and the undecodable file count too: their failures are held back until the poll
  // instead of being reported by the call.
  EXPECT_EQ(http.InFlight(), 3);
  http.Poll();
  EXPECT_EQ(http.InFlight(), 0);

  ASSERT_TRUE(loaded.IsDone());
  EXPECT_EQ(loaded.Error(), "");
  ASSERT_NE(loaded.Picture(), nullptr);
  EXPECT_EQ(loaded.Picture()->Width(), 40);
  EXPECT_EQ(loaded.Picture()->Height(), 30);

  ASSERT_TRUE(missing.IsDone());
  EXPECT_THAT(missing.Error(), HasSubstr("absent.jpg"));
  EXPECT_EQ(missing.Picture(), nullptr);

  ASSERT_TRUE(undecodable.IsDone());
  EXPECT_NE(undecodable.Error(), "");
  EXPECT_EQ(undecodable.Picture(), nullptr);
  std::filesystem::remove_all(dir);
}

TEST(CurlHttpDrop, ADroppedRunningRequestsConnectionCannotCarryAnother) {
  ScriptedServer server;
  server.Route("GET", "/slow.jpg", ScriptedReply::Stalled());
  server.Route("POST", "/after", ScriptedReply{.body = "ok"});
  CurlHttp http;
  {
    Request running = http.GetPicture(server.Url("slow.jpg"));
    // Waits until the server has the request, so what is dropped at the end of the block is a
    // transfer under way and not one that is still connecting.
    ASSERT_TRUE(PollUntil(http, [&] { return server.RequestCount() == 1; }));
  }
  // Dropping the last handle cancels the transfer at once; no poll is needed to bring the count
  // down.
  EXPECT_EQ(http.InFlight(), 0);
  server.ReleaseStalls();

  // The aborted transfer's connection cannot carry another request: a second one opens.
  Request after = http.PostForm(server.Url("after"), {});
  ASSERT_TRUE(Complete(http, after));
  EXPECT_EQ(after.Text(), "ok");
  EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(CurlHttpLifetime, DestroyingTheClientCompletesWhatItCarried) {
  ScriptedServer server;
  server.Route("POST", "/stall", ScriptedReply::Stalled());
  // Both handles are declared outside the block so that they outlive the client and can still be
  // read after its destruction.
  Request pending;
  Request local;
  {
    CurlHttp http;
    pending = http.PostForm(server.Url("stall"), {});
    local = http.LoadLocalPicture("file:///nonexistent/kivora.jpg");
    // Polling for the stalled request also gives the local one the chance to finish, so below only
    // the pending request shows what the client's destructor does: it completes the request with
    // an error.
    ASSERT_TRUE(PollUntil(http, [&] { return server.RequestCount() == 1; }));
  }
  EXPECT_TRUE(pending.IsDone());
  EXPECT_NE(pending.Error(), "");
  EXPECT_TRUE(local.IsDone());
}

TEST(CurlHttpConnections, SequentialRequestsShareOneConnection) {
  ScriptedServer server;
  server.Route("POST", "/backend/GetGeneralInfo.php", ScriptedReply{.body = "info"});
  server.Route(
      "GET", "/backend/Images/Menu/imagemenu.jpg",
      ScriptedReply{.body = JpegString(support::MakeTestImage(32, 32)), .contentType = "image/jpeg"});
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "reused" : "forbidden reuse");
    // Both rounds use the same server, so its earlier connections have to be subtracted.
    const int before = server.ConnectionCount();
    CurlHttpOptions options;
    options.reuseConnections = reuse;
    CurlHttp http(options);
    for (int i = 0; i < 6; ++i) {
      // Even rounds post a form and odd ones fetch a picture, so reuse has to work across both
      // kinds of request. Each finishes before the next starts, which is why one connection can be
      // enough for all six.
      Request request =
          i % 2 ? http.GetPicture(server.Url("backend/Images/Menu/imagemenu.jpg"))
                : http.PostForm(server.Url("backend/GetGeneralInfo.php?"), {{"Language", "English"}});
      ASSERT_TRUE(Complete(http, request));
      ASSERT_EQ(request.Error(), "");
    }
    EXPECT_EQ(server.ConnectionCount() - before, reuse ? 1 : 6);
  }
}

TEST(CurlHttpConnections, ConcurrentRequestsAllComplete) {
  ScriptedServer server;
  server.Route("POST", "/slow", ScriptedReply::Delayed("slow", 100ms));
  server.Route("POST", "/fast", ScriptedReply{.body = "fast"});
  CurlHttp http;
  Request slow = http.PostForm(server.Url("slow"), {});
  Request fast = http.PostForm(server.Url("fast"), {});
  Request local = http.LoadLocalPicture("file:///nonexistent/kivora.jpg");
  // The local load is counted together with the two network requests, although it needs no
  // connection.
  EXPECT_EQ(http.InFlight(), 3);
  ASSERT_TRUE(PollUntil(http, [&] { return slow.IsDone() && fast.IsDone() && local.IsDone(); }));
  // The texts differ so that a reply handed to the wrong request would show.
  EXPECT_EQ(slow.Text(), "slow");
  EXPECT_EQ(fast.Text(), "fast");
  EXPECT_EQ(http.InFlight(), 0);
  // With nothing left in flight there is no timer to wake for, which is reported as -1, the value
  // libcurl also uses for no timeout.
  EXPECT_EQ(http.PollTimeoutMs(), -1);
}

}  // namespace
}  // namespace kivora::platform
