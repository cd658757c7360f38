// The form-post exchange every flow shares: the failure rule, the disconnect overlay, and the
// progress overlay with its texts in both languages and its shared flags.

#include <gtest/gtest.h>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/reply_format.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/widget.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

using app::BackendExchange;
using Exchange = BackendExchange::Exchange;
using support::ScriptedReply;

// The number of pieces is the number of separators plus one, so an empty text gives one empty
// piece rather than none.
TEST(ReplyFormat, SplitKeepsEveryEmptyPiece) {
  using V = std::vector<std::string>;
  EXPECT_EQ(app::SplitKeepEmpty("", ";"), V{""});
  EXPECT_EQ(app::SplitKeepEmpty("a;;b;", ";"), (V{"a", "", "b", ""}));
  // A longer separator is matched as a whole: the lone ";" inside "x;y" does not split it, and the
  // trailing separator still yields an empty last piece.
  EXPECT_EQ(app::SplitKeepEmpty("1*;*T*;*x;y*;*", "*;*"), (V{"1", "T", "x;y", ""}));
  EXPECT_EQ(app::SplitKeepEmpty("*;**;*", "*;*"), (V{"", "", ""}));
}

// The piece after the last separator never counts towards a record, which matches (pieces - 1) / 4
// rounded down. "a;b;c;d;" has 5 pieces and gives 1; eight fields without a final ";" are 8 pieces
// and also give 1; with it they are 9 and give 2.
TEST(ReplyFormat, RecordCountDropsAnUnterminatedLastRecord) {
  EXPECT_EQ(app::RecordCount(app::SplitKeepEmpty("", ";"), 4), 0);
  EXPECT_EQ(app::RecordCount(app::SplitKeepEmpty("a;b;c;d;", ";"), 4), 1);
  EXPECT_EQ(app::RecordCount(app::SplitKeepEmpty("a;b;c;d;e;f;g;h", ";"), 4), 1);
  EXPECT_EQ(app::RecordCount(app::SplitKeepEmpty("a;b;c;d;e;f;g;h;", ";"), 4), 2);
}

TEST(ReplyFormat, GeneralNumberFormatKeepsTheFractionWithoutFixedDecimals) {
  EXPECT_EQ(app::FormatGeneral(25.0f), "25");
  EXPECT_EQ(app::FormatGeneral(0.0f), "0");
  EXPECT_EQ(app::FormatGeneral(100.0f), "100");
  EXPECT_EQ(app::FormatGeneral(12.5f), "12.5");
  // A third has no exact float, and multiplying it by 100 rounds slightly upwards, hence the final
  // 6.
  EXPECT_EQ(app::FormatGeneral(1.0f / 3.0f * 100.0f), "33.333336");
}

class ExchangeTest : public AppFixture {
 protected:
  // The scripted server already exists when this runs, so its address can go into the options; the
  // app needs it at launch.
  void SetUp() override {
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    Launch(options);
    Frames(1);
  }
  // Runs one exchange from a task of the backend client, as a flow would.
  void Post(const std::string& path, Exchange exchange, bool* ok) {
    // The lambda captures nothing and gets everything as arguments, because a coroutine keeps its
    // parameters in its own frame while captures would die with the temporary lambda. `ok` is a
    // plain pointer written when the reply is in, so a test must wait for the exchange before its
    // variable goes out of scope.
    connection->StartTask(
        [](BackendExchange* c, std::string url, Exchange e, bool* result) -> platform::Task {
          platform::FormFields fields = {{"Language", app::ModulesScript::language}};
          BackendExchange::Reply reply = co_await c->PostForm(url, fields, e);
          *result = reply.ok;
        }(&Flow<app::BackendExchange>(), server.Url(path), exchange, ok));
  }
  std::string ProgressText() const { return Flow<app::BackendExchange>().textProgress->label->text; }
  support::ScriptedServer server;
};

// The body reads like a success and `ok` starts as true, so only the status can turn the result to
// false.
TEST_F(ExchangeTest, StatusesOfFourHundredAndAboveCountAsUnreachable) {
  for (int status : {404, 500}) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = "Correct!";
    server.Route("POST", "/backend/x", reply);
    // The overlay stays up after a failure, so it is hidden before each round; otherwise the 500
    // round would pass on what the 404 round left.
    Flow<app::BackendExchange>().canvasDisconnect->SetActive(false);
    bool ok = true;
    Post("backend/x", Exchange::Quiet, &ok);
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
    auto lines = LogTexts();
    EXPECT_EQ(lines.back(), status == 404 ? "404 Not Found" : "500 Internal Server Error");
  }
}

TEST_F(ExchangeTest, TheDisconnectOverlayStaysAfterALaterSuccess) {
  bool ok = true;
  // No route is set up for this path, which makes the exchange fail and raises the overlay.
  Post("backend/missing", Exchange::Quiet, &ok);
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  server.Route("POST", "/backend/ok", ScriptedReply{200, "fine"});
  Post("backend/ok", Exchange::Upload, &ok);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  // The progress overlay, unlike the disconnect one, does close when its exchange ends.
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  EXPECT_EQ(LogTexts().back(), "fine");
}

struct ProgressCase {
  std::string language;
  Exchange exchange;
  // Must end in "100%": the test cuts off the last four characters to get the wording that every
  // percentage shares.
  std::string text;  // the text once the transfer has moved all its bytes
};

class ProgressTextTest : public ExchangeTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTextTest, ShowsThePercentageInTheUsersLanguage) {
  app::ModulesScript::language = GetParam().language;
  // A body that arrives in pieces after the request went out: the upload is complete while the
  // reply is still on its way, and the download moves in steps.
  ScriptedReply reply{200, std::string(40000, 'x')};
  reply.pieces = 4;
  reply.pieceDelay = std::chrono::milliseconds(60);
  server.Route("POST", "/backend/slow", reply);
  bool ok = false;
  Post("backend/slow", GetParam().exchange, &ok);
  // No frame has run since Post, so the task must have run up to its first wait inside StartTask.
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasProgress->Active());
  EXPECT_EQ(Flow<app::BackendExchange>().sliderProgress->slider->value, 0.0f);
  std::set<std::string> seen;
  // PumpUntil calls this before each frame, so it samples the text frame by frame. The text is
  // stored before `ok` is returned, which keeps the last one too.
  ASSERT_TRUE(PumpUntil([&] {
    seen.insert(ProgressText());
    return ok;
  }));
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  EXPECT_TRUE(seen.contains(GetParam().text)) << ::testing::PrintToString(seen);
  for (const auto& text : seen) {
    if (text.empty()) continue;
    // A starts-with check: "Uploading: 100%" is cut to "Uploading: ", and every text seen must
    // begin with that, whatever its percentage.
    EXPECT_EQ(text.rfind(GetParam().text.substr(0, GetParam().text.size() - 4), 0), 0u) << text;
  }
}

// An empty language gives the Papiamentu text. In that language the upload text has no space after
// the colon while the download text has one.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProgressTextTest,
    ::testing::Values(ProgressCase{"English", Exchange::Upload, "Uploading: 100%"},
                      ProgressCase{"Papiamentu", Exchange::Upload, "di karga na:100%"},
                      ProgressCase{"", Exchange::Upload, "di karga na:100%"},
                      ProgressCase{"English", Exchange::DownloadWithProgress, "Downloading: 100%"},
                      ProgressCase{"Papiamentu", Exchange::DownloadWithProgress, "di karga na: 100%"}));

// The two downloads share one flag and one label. The fast one clears the flag when it ends, and
// the slow one, though still receiving, no longer updates the text.
TEST_F(ExchangeTest, TheFirstFinishedDownloadStopsEveryDownloadProgressText) {
  app::ModulesScript::language = "English";
  server.Route("POST", "/backend/fast", ScriptedReply{200, "done"});
  ScriptedReply slow{200, std::string(200000, 'y')};
  slow.pieces = 10;
  slow.pieceDelay = std::chrono::milliseconds(40);
  server.Route("POST", "/backend/slow", slow);
  bool slowDone = false, fastDone = false;
  Post("backend/slow", Exchange::DownloadWithProgress, &slowDone);
  Post("backend/fast", Exchange::DownloadWithProgress, &fastDone);
  ASSERT_TRUE(PumpUntil([&] { return fastDone; }));
  // Gives the progress display a frame to notice the cleared flag before the text is copied.
  Frames(1);
  EXPECT_FALSE(Flow<app::BackendExchange>().isDownload);
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  std::string frozen = ProgressText();
  // Without this guard the comparison below would prove nothing if the slow reply had already
  // ended.
  ASSERT_FALSE(slowDone);
  ASSERT_TRUE(PumpUntil([&] { return slowDone; }));
  EXPECT_EQ(ProgressText(), frozen);
}

TEST_F(ExchangeTest, AMultipartPostSendsItsFieldsThenTheFileAndEndsItsUploadDisplay) {
  server.Route("POST", "/backend/UploadImageProfile.php", ScriptedReply{200, "Image uploaded"});
  bool ok = false;
  connection->StartTask([](BackendExchange* c, std::string url, bool* result) -> platform::Task {
    platform::FormFields fields = {{"Note", "photo"}};
    platform::FilePart file{"file", "ana@lab.example.jpg", "image/jpeg", {0xFF, 0xD8, 0xFF, 0xD9}};
    BackendExchange::Reply reply = co_await c->PostMultipart(url, fields, file, Exchange::Upload);
    *result = reply.ok && reply.Text() == "Image uploaded";
  }(&Flow<app::BackendExchange>(), server.Url("backend/UploadImageProfile.php"), &ok));
  // Checked before any frame runs, as the flag and the overlay are set while the task starts.
  EXPECT_TRUE(Flow<app::BackendExchange>().isUpload);
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasProgress->Active());
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(ok);
  EXPECT_FALSE(Flow<app::BackendExchange>().isUpload);
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The file must arrive as a separate part and not among the form fields.
  EXPECT_EQ(requests[0].form, (std::vector<std::pair<std::string, std::string>>{{"Note", "photo"}}));
  ASSERT_EQ(requests[0].files.size(), 1u);
  EXPECT_EQ(requests[0].files[0].fileName, "ana@lab.example.jpg");
}

// There is no HTTP status here, yet the exchange must end as a failed one does: result false,
// download flag cleared, overlay up.
TEST_F(ExchangeTest, ARefusedConnectionFailsWithCurlsText) {
  bool ok = true;
  connection->StartTask([](BackendExchange* c, bool* result) -> platform::Task {
    // Port 1 on loopback: nothing listens there.
    BackendExchange::Reply reply =
        co_await c->PostForm("http://127.0.0.1:1/backend/x", platform::FormFields{}, Exchange::Download);
    *result = reply.ok;
  }(&Flow<app::BackendExchange>(), &ok));
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(ok);
  EXPECT_FALSE(Flow<app::BackendExchange>().isDownload);
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  // Leaves out the first letter so that both "Connection" and "connect" match, whatever the exact
  // wording.
  EXPECT_NE(LogTexts().back().find("onnect"), std::string::npos);
}

}  // namespace
}  // namespace kivora::testing
