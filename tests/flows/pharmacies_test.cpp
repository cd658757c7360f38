// The pharmacies on duty: the request by the local month and year, the rows built from the
// reply, what a second load and a failure leave, and each row's telephone dialling its number.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/pharmacies.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/wall_clock.hpp"
#include "platform/widget.hpp"
#include "support/scoped_time_zone.hpp"
#include "support/scripted_server.hpp"

namespace kivora::testing {
namespace {

using support::ScriptedReply;
using Form = std::vector<std::pair<std::string, std::string>>;

// Runs the pharmacy list against a scripted HTTP server and checks what the app sends, shows, logs
// and dials. A test routes a reply, calls Start() to launch the app at a fixed UTC time, triggers
// LoadBotika() and waits in Settle() before reading the rows back from the widgets. The reply has
// to be routed before the load, since the request goes out at once. The server belongs to the
// fixture and keeps its request list over relaunches, while log lines and opened URLs are taken
// out as they are read.
constexpr const char* kBotika = "/backend/NewBotika.php";

class PharmaciesTest : public AppFixture {
 protected:
  // Launches the app with its clock set to the given time. The closing LogTexts() takes the
  // launch's own lines, so a test that compares the whole log sees just what its load wrote.
  void Start(const char* utc = "2027-03-10T12:00:00Z") {
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    platform::WallTime now;
    ASSERT_TRUE(platform::ParseIsoUtc(utc, now));
    options.now = now;
    Launch(options);
    Frames(1);
    LogTexts();
  }
  // Looked up afresh on each call, because LocalDateTest drops the host and launches a new one
  // within a single test.
  platform::Widget* List() const { return Flow<app::Pharmacies>().botikaParent; }
  // Each row as its name followed by its four labels.
  std::vector<std::vector<std::string>> Rows() const {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < List()->ChildCount(); ++i) {
      const platform::Widget* row = List()->Child(i);
      std::vector<std::string> shown{row->Name()};
      // The children come in the order of the record's fields, so child 2 is the telephone that
      // the dialling tests tap.
      for (std::size_t k = 0; k < row->ChildCount(); ++k) shown.push_back(row->Child(k)->label->text);
      rows.push_back(shown);
    }
    return rows;
  }
  std::vector<support::ReceivedRequest> Posts() const { return server.RequestsTo(kBotika); }
  support::ScriptedServer server;
};

// The month and year are those of the device's local date: here four hours behind UTC, so the
// first hours of a UTC month still belong to the month before.
class LocalDateTest : public PharmaciesTest {
 protected:
  // The app is torn down while the zone object still exists; the reset then ends the zone before
  // the fixture itself is destroyed.
  void TearDown() override {
    PharmaciesTest::TearDown();
    zone.reset();
  }
  std::optional<support::ScopedTimeZone> zone{std::in_place, "America/Curacao"};
};

// At four hours behind UTC, 02:00 on 1 April is 22:00 on 31 March, so the request says march.
// 03:30 on 1 January 2027 is 23:30 on 31 December, which moves the year back to 2026 as well.
TEST_F(LocalDateTest, TheRequestNamesTheLocalMonthInEnglishAndTheFourDigitYear) {
  struct Case {
    const char* utc;
    Form form;
  };
  const Case cases[] = {
      {"2027-03-10T12:00:00Z", {{"Month", "march"}, {"Year", "2027"}}},
      {"2027-04-01T02:00:00Z", {{"Month", "march"}, {"Year", "2027"}}},
      {"2027-01-01T03:30:00Z", {{"Month", "december"}, {"Year", "2026"}}},
      {"2027-09-30T12:00:00Z", {{"Month", "september"}, {"Year", "2027"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utc);
    server.Route("POST", kBotika, ScriptedReply{200, ""});
    Start(c.utc);
    // Requests from earlier passes are still on the server's list, so the check is for one more
    // than before.
    const std::size_t before = Posts().size();
    Flow<app::Pharmacies>().LoadBotika();
    ASSERT_TRUE(Settle());
    auto posts = Posts();
    ASSERT_EQ(posts.size(), before + 1);
    EXPECT_EQ(posts.back().method, "POST");
    EXPECT_EQ(posts.back().form, c.form);
    EXPECT_EQ(Flow<app::Pharmacies>().englishMonth, c.form[0].second);
    // Ends this app so that the next pass launches with its own clock.
    host.reset();
  }
}

struct Listing {
  const char* name;
  std::string reply;
  // Pieces after splitting at ";", counting the one behind the last separator: eight separators
  // give nine pieces, and an empty reply gives one.
  std::size_t pieces;
  std::vector<std::vector<std::string>> rows;
};

class ListingTest : public PharmaciesTest, public ::testing::WithParamInterface<Listing> {};

// The log has to hold the raw reply as its single line, even when that is an empty string. An
// empty reply with status 200 is still an answer, so the disconnect overlay stays hidden.
TEST_P(ListingTest, EveryWholeRecordBecomesARowNamedByItsNumber) {
  const Listing& c = GetParam();
  server.Route("POST", kBotika, ScriptedReply{200, c.reply});
  Start();
  Flow<app::Pharmacies>().LoadBotika();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Flow<app::Pharmacies>().dataSplitBotika.size(), c.pieces);
  EXPECT_EQ(Rows(), c.rows);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{c.reply});
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());
}

// A row needs four fields that are each closed by ";", so the rows number (pieces - 1) / 4 rounded
// down: 9 pieces give 2, 8 and 6 give 1, 4 and 1 give 0. The case names become part of the test
// names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Replies, ListingTest,
    ::testing::Values(
        Listing{"TwoRecords",
                "Botika Flamboyan;Kaya Flamboyan 12;+599 9 555 0141;1 - 7 Mar;"
                "Botika Kunuku;Kaya Palu di Sia 27;+599 9 555 0163;8 - 14 Mar;",
                9,
                {{"0", "Botika Flamboyan", "Kaya Flamboyan 12", "+599 9 555 0141", "1 - 7 Mar"},
                 {"1", "Botika Kunuku", "Kaya Palu di Sia 27", "+599 9 555 0163", "8 - 14 Mar"}}},
        // Without the final ";" the last record is not whole: four fields alone make no row.
        Listing{"MissingFinalMarker", "Botika Flamboyan;Kaya Flamboyan 12;+599 9 555 0141;1 - 7 Mar", 4, {}},
        Listing{"SecondRecordLosesItsMarker", "A;B;C;D;E;F;G;H", 8, {{"0", "A", "B", "C", "D"}}},
        // Pieces after the last whole record are ignored; empty fields are fields.
        Listing{"TrailingPiecesAndEmptyFields", ";;;;E;", 6, {{"0", "", "", "", ""}}},
        Listing{"Empty", "", 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PharmaciesTest, TheDownloadShowsItsProgressInTheOverlayUntilTheReplyArrives) {
  // A stalled reply holds the download open, so the overlay can be examined for as long as the
  // test needs.
  server.Route("POST", kBotika, ScriptedReply::Stalled());
  Start();
  app::ModulesScript::language = "Papiamentu";
  Flow<app::Pharmacies>().LoadBotika();
  ASSERT_TRUE(PumpUntil([&] { return Posts().size() == 1; }));
  Frames(2);
  EXPECT_TRUE(Flow<app::BackendExchange>().isDownload);
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasProgress->Active());
  // rfind with position 0 tests for a prefix; what follows the prefix is left open.
  EXPECT_EQ(Flow<app::BackendExchange>().textProgress->label->text.rfind("di karga na: ", 0), 0u)
      << Flow<app::BackendExchange>().textProgress->label->text;

  // The stalled reply has to be let go before Settle() can see the load finish.
  server.ReleaseStalls();
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(Flow<app::BackendExchange>().isDownload);
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
}

TEST_F(PharmaciesTest, ASecondLoadShowsOnlyItsOwnRows) {
  server.Route("POST", kBotika, ScriptedReply{200, "A;B;C;D;E;F;G;H;"});
  Start();
  Flow<app::Pharmacies>().LoadBotika();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(Rows().size(), 2u);

  server.Route("POST", kBotika, ScriptedReply{200, "I;J;K;L;"});
  Flow<app::Pharmacies>().LoadBotika();
  // The old rows go at once, before the reply.
  EXPECT_EQ(List()->ChildCount(), 0u);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"0", "I", "J", "K", "L"}}));

  // Two loads started one after the other, the first still waiting: only the second fills.
  server.Route("POST", kBotika, ScriptedReply::Delayed("A;B;C;D;", std::chrono::milliseconds(300)));
  Flow<app::Pharmacies>().LoadBotika();
  // Waits until the server has the third request, so that it is bound to the delayed reply.
  // Changing the route earlier could hand the new reply to this request too, and the test would no
  // longer tell the two loads apart.
  ASSERT_TRUE(PumpUntil([&] { return Posts().size() == 3; }));
  server.Route("POST", kBotika, ScriptedReply{200, "M;N;O;P;"});
  Flow<app::Pharmacies>().LoadBotika();
  ASSERT_TRUE(Settle());
  // Both requests did reach the server; the late reply of the first is simply not shown.
  EXPECT_EQ(Posts().size(), 4u);
  EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"0", "M", "N", "O", "P"}}));
}

TEST_F(PharmaciesTest, AFailureLeavesTheListEmptyAndShowsTheDisconnectOverlay) {
  server.Route("POST", kBotika, ScriptedReply{200, "A;B;C;D;"});
  Start();
  Flow<app::Pharmacies>().LoadBotika();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(Rows().size(), 1u);

  // The body would make a valid row, so an empty list shows that the body of a failed reply is not
  // used. The successful load before it proves that the old row is removed.
  server.Route("POST", kBotika, ScriptedReply{404, "E;F;G;H;"});
  Flow<app::Pharmacies>().LoadBotika();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(List()->ChildCount(), 0u);
  EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  EXPECT_FALSE(Flow<app::BackendExchange>().isDownload);
  EXPECT_EQ(LogTexts().back(), "404 Not Found");
}

TEST_F(PharmaciesTest, EachRowsTelephoneDialsItsOwnNumber) {
  struct Case {
    const char* telephone;
    std::vector<std::string> dialled;  // empty: the tap dials nothing and logs nothing
  };
  // The spaces between the groups of a number are not part of a tel URL.
  const Case cases[] = {
      {"+599 9 555 0141", {"tel://+59995550141"}},
      {"7365210", {"tel://7365210"}},
      {"(599) 9-555-0163", {"tel://(599)9-555-0163"}},
      {"", {}},
  };
  std::string reply;
  // Builds one record per case, so row i belongs to case i. The empty telephone is still a field,
  // and its record still makes a row.
  for (const auto& c : cases) reply += std::string("Botika;Kaya;") + c.telephone + ";Duty;";
  server.Route("POST", kBotika, ScriptedReply{200, reply});
  Start();
  Flow<app::Pharmacies>().LoadBotika();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(List()->ChildCount(), std::size(cases));
  // Takes the reply line logged by the load, and the next line any URL opened so far, so the loop
  // sees just the effects of its taps.
  LogTexts();
  host->UrlOpener().Take();
  // In reverse, so that a row dialling another row's number shows.
  for (std::size_t i = std::size(cases); i-- > 0;) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.telephone);
    const platform::Widget* telephone = List()->Child(i)->Child(2);
    ASSERT_TRUE(telephone->button);
    EXPECT_EQ(telephone->label->text, c.telephone);
    host->Runtime().GetInput().QueueClick(telephone);
    Frames(1);
    // Comparing the whole list also catches a number dialled twice, and taking it leaves nothing
    // behind for the next row.
    EXPECT_EQ(host->UrlOpener().Take(), c.dialled);
    std::vector<std::string> logged;
    for (const auto& url : c.dialled) logged.push_back("Llamando a: " + url);
    EXPECT_EQ(LogTexts(), logged);
  }
}

// If the first load's row still reacted to the tap, its 111 would appear beside or instead of 222.
TEST_F(PharmaciesTest, RowsOfANewLoadDialOnceAndOnlyTheirOwnNumbers) {
  server.Route("POST", kBotika, ScriptedReply{200, "A;B;111;D;"});
  Start();
  Flow<app::Pharmacies>().LoadBotika();
  ASSERT_TRUE(Settle());
  server.Route("POST", kBotika, ScriptedReply{200, "E;F;222;H;"});
  Flow<app::Pharmacies>().LoadBotika();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(List()->ChildCount(), 1u);
  host->UrlOpener().Take();
  host->Runtime().GetInput().QueueClick(List()->Child(0)->Child(2));
  Frames(1);
  EXPECT_EQ(host->UrlOpener().Take(), std::vector<std::string>{"tel://222"});
}

TEST_F(PharmaciesTest, ThePhoneMenuEntryShowsTheScreenAndLoadsTheList) {
  server.Route("POST", kBotika, ScriptedReply{200, "A;B;C;D;"});
  Start();
  host->Runtime().GetInput().QueueClick(host->Runtime().Resolve("MainMenu/menu/menuPhone/buttonPharmacies"));
  // The queued click is handled in this frame, and the screen is already shown before the reply is
  // waited for.
  Frames(1);
  EXPECT_EQ(ShownScreens(), (std::vector<int>{app::Screen::FooterBar, app::Screen::Pharmacies}));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"0", "A", "B", "C", "D"}}));
  // The rows sit in the pharmacy screen's list.
  EXPECT_EQ(List()->Path(), "Pharmacies/page/botikaList");
}

}  // namespace
}  // namespace kivora::testing
