// The messages inbox, the favourites list, saving and removing favourites and deleting messages,
// against a scripted backend: the rows each reply makes, the seen and deleted lists, the posted
// lists, the picture progress, failures of every endpoint and a load started while one runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/favorites.hpp"
#include "app/backend/inbox.hpp"
#include "app/backend/message_lists.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "platform/widget.hpp"
#include "support/scripted_server.hpp"
#include "support/test_pictures.hpp"

namespace kivora::testing {
namespace {

using app::ModulesScript;
using platform::Widget;
using support::ScriptedReply;
using Form = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kEmail = "ana@clinic.example";
constexpr const char* kMessagesPath = "/backend/Messages.php";
constexpr const char* kGetFavoritesPath = "/backend/GetFavorites.php";
constexpr const char* kUpdateFavoritesPath = "/backend/UpdateFavorites.php";
constexpr const char* kUpdateDeletePath = "/backend/UpdateDelete.php";
// The colour of a seen row; unseen rows keep the template's colour.
constexpr platform::Color kWhite{1, 1, 1, 1};

// The member order matters: Numbered fills the struct by position and Records writes the fields in
// this order. The picture is a bare name, which PicturePath turns into a path.
struct Message {
  std::string id, title, picture, text;
};

// Every field closed by the marker, as the backend writes lists.
std::string Records(const std::vector<Message>& messages) {
  // One message {5, T, p, x} becomes "5*;*T*;*p*;*x*;*", and an empty list becomes an empty
  // string.
  std::string out;
  for (const auto& m : messages) out += m.id + "*;*" + m.title + "*;*" + m.picture + "*;*" + m.text + "*;*";
  return out;
}

// Everything follows from the id, so "7" gives "Title 7", "pic-7" and "Text of 7", and a test can
// state its expectations from ids alone.
Message Numbered(const std::string& id) { return {id, "Title " + id, "pic-" + id, "Text of " + id}; }

// A reply body is a string, so the encoded bytes are copied by range, which keeps zero bytes that
// a C string would cut at.
std::string Jpeg(int w, int h, std::uint32_t seed) {
  auto bytes = platform::EncodeJpeg(support::MakeTestImage(w, h, seed), 85);
  return std::string(bytes.begin(), bytes.end());
}

std::string PicturePath(const std::string& name) { return "/backend/Images/Messages/" + name + ".jpg"; }

// A test scripts the server, calls Start, then triggers a load or a change through the flows and
// compares rows, labels, ModulesScript, the log and the recorded requests. The routes a load needs
// must be in place before it starts, and a later route for the same path replaces the earlier one,
// which several tests use to break or slow a single picture.
class MessagesTest : public AppFixture {
 protected:
  // A signed-in start whose profile holds these favourites and deleted ids.
  void Start(const std::string& favorites, const std::string& hide, const std::string& language = "English") {
    SavePref("Email", kEmail);
    server.Route("POST", "/backend/GetProfile.php",
                 ScriptedReply{200, "7;" + language + ";Ana;Lopez;555-0101;" + kEmail + ";Yes;" + favorites +
                                        ";" + hide + ";O+;none;"});
    frontends::AppOptions options;
    options.backendUrl = server.BaseUrl();
    Launch(options);
    ASSERT_TRUE(Settle());
    // Drops the start-up lines, which lets tests compare the first lines of a load by index.
    LogTexts();
  }
  // The inbox reply and a picture for every message in it.
  void ServeInbox(const std::vector<Message>& messages) {
    server.Route("POST", kMessagesPath, ScriptedReply{200, Records(messages)});
    // This sets a working route for every picture, so a test that wants a failing or stalled one
    // has to set it afterwards.
    for (const auto& m : messages) ServePicture(m.picture);
  }
  // Only the body and content type are overwritten. Status, pieces and delays stay as the caller
  // set them, which is how the progress tests slow a picture down.
  void ServePicture(const std::string& name, ScriptedReply reply = {}) {
    // The seed is the length of the name, so "pic-1" and "pic-2" get the same image. Tests tell
    // messages apart by title or text and not by picture content.
    reply.body = Jpeg(64, 48, static_cast<std::uint32_t>(name.size()));
    reply.contentType = "image/jpeg";
    server.Route("GET", PicturePath(name), reply);
  }
  // GetFavorites answers each id with its message, or nothing for an unknown id.
  void ServeFavorites(const std::map<std::string, Message>& byId,
                      std::map<std::string, std::chrono::milliseconds> delays = {}) {
    // The handler runs when a request arrives, after this function has returned, so it captures
    // both maps by copy; references to the parameters would dangle.
    server.Route("POST", kGetFavoritesPath, [byId, delays](const support::ReceivedRequest& request) {
      std::string id;
      for (const auto& [name, value] : request.form)
        if (name == "IdFavorite") id = value;
      // An unknown id is answered with status 200 and an empty body, which holds no record and
      // therefore makes no row. It is not a transport failure.
      auto it = byId.find(id);
      ScriptedReply reply{200, it == byId.end() ? "" : Records({it->second})};
      // The delay holds back the message reply, not the picture, which the app can ask for only
      // once it knows the name.
      if (auto delay = delays.find(id); delay != delays.end()) reply.delay = delay->second;
      return reply;
    });
    for (const auto& [id, m] : byId) ServePicture(m.picture);
  }
  // Waits for the whole load. Tests that look at a load in progress call LoadMessages themselves
  // and pump.
  void LoadInbox() {
    Flow<app::Inbox>().LoadMessages();
    ASSERT_TRUE(Settle());
  }
  // The null check ends the helper before a missing widget is queued. The click takes effect in
  // the frame that follows, so callers can check the result at once.
  void Click(Widget* button) {
    ASSERT_NE(button, nullptr);
    host->Runtime().GetInput().QueueClick(button);
    Frames(1);
  }
  std::vector<std::string> Names(const Widget* parent) const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < parent->ChildCount(); ++i) names.push_back(parent->Child(i)->Name());
    return names;
  }
  // A row's children are the picture, the title and the text, in that order, so the title is child
  // 1.
  std::vector<std::string> Titles(const Widget* parent) const {
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < parent->ChildCount(); ++i)
      titles.push_back(parent->Child(i)->Child(1)->label->text);
    return titles;
  }
  // Rows are looked up by name and not by index, because a skipped message leaves a gap in the
  // numbers.
  Widget* Row(const std::string& name) const { return Flow<app::Inbox>().parentMessages->FindChild(name); }
  static const std::string& Text(const Widget* widget) { return widget->label->text; }
  // The message view's picture, title and text.
  static Widget* ViewContent(Widget* view) { return view->Child(1)->Child(0)->Child(0)->Child(0)->Child(0); }
  // The first button of a message view. It saves the message in the inbox view and removes it in
  // the favourites view.
  static Widget* ViewButton(Widget* view) { return view->Child(2)->Child(0)->Child(0); }
  bool Logged(const std::vector<std::string>& lines, const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Opens the preferences file afresh, so it shows what has been written to disk and not what the
  // app holds in memory. The local log keeps any lines of this reading out of the app's log.
  std::string Views() {
    platform::DebugLog log;
    return platform::FilePrefs(dataDir / "prefs.json", log).GetString("Views");
  }

  support::ScriptedServer server;
};

// A reply's record count is (pieces - 1) / 4: the last record needs its closing marker.
TEST_F(MessagesTest, AOneRecordReplyMakesOneRowOnlyWithItsFinalMarker) {
  struct Case {
    const char* reply;
    std::vector<std::string> rows;
    std::size_t pictures;
  };
  // Splitting the first reply at the marker gives 5 pieces, and (5 - 1) / 4 is 1 record. Without
  // the final marker there are 4 pieces, and 3 / 4 rounds down to 0. An empty reply is a single
  // piece, so also 0.
  const Case cases[] = {
      {"5*;*Flu season*;*flu*;*Wash your hands.*;*", {"Message_1"}, 1},
      {"5*;*Flu season*;*flu*;*Wash your hands.", {}, 0},
      {"", {}, 0},
  };
  ServePicture("flu");
  Start("", "");
  for (const Case& c : cases) {
    server.Route("POST", kMessagesPath, ScriptedReply{200, c.reply});
    // The server keeps its record across the cases, so each case counts only the requests added
    // since this point.
    const std::size_t before = server.RequestsTo(PicturePath("flu")).size();
    // A marker text that no load writes, to tell a label left alone from one set to a number.
    Flow<app::Inbox>().numberMessagesText->label->text = "before";
    LoadInbox();
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(Names(Flow<app::Inbox>().parentMessages), c.rows);
    EXPECT_EQ(server.RequestsTo(PicturePath("flu")).size() - before, c.pictures);
    EXPECT_EQ(Flow<app::Inbox>().messagesList.size(), c.rows.size());
    // A reply with no record leaves the count as it was.
    EXPECT_EQ(Text(Flow<app::Inbox>().numberMessagesText), c.rows.empty() ? "before" : "1");
  }
  auto posts = server.RequestsTo(kMessagesPath);
  ASSERT_FALSE(posts.empty());
  // The language comes from the profile that Start scripted.
  EXPECT_EQ(posts.back().form, (Form{{"Language", "English"}}));
  // The row of the last load with a record is gone with the next load.
  EXPECT_EQ(Flow<app::Inbox>().parentMessages->ChildCount(), 0u);
}

// Rows are numbered by their place in the reply: with the second of three messages deleted, the
// names are Message_1 and Message_3, while the label counts the 2 rows that were made.
TEST_F(MessagesTest, ADeletedMessageMakesNoRowThoughItsPictureIsFetched) {
  ServeInbox({Numbered("5"), Numbered("7"), Numbered("9")});
  Start("", "7,");
  LoadInbox();
  EXPECT_EQ(Names(Flow<app::Inbox>().parentMessages), (std::vector<std::string>{"Message_1", "Message_3"}));
  EXPECT_EQ(Titles(Flow<app::Inbox>().parentMessages), (std::vector<std::string>{"Title 5", "Title 9"}));
  EXPECT_EQ(Text(Flow<app::Inbox>().numberMessagesText), "2");
  EXPECT_EQ(server.RequestsTo(PicturePath("pic-7")).size(), 1u);
  auto lines = LogTexts();
  EXPECT_TRUE(Logged(lines, "No se instanció, el mensaje 7 el usuario lo borró"));
  // These two lines come first because the load begins by reading the stored seen list, which is
  // empty here, so nothing follows "Load: ".
  EXPECT_EQ(lines[0], "Entra a load messages");
  EXPECT_EQ(lines[1], "Load: ");
  // Each row shows its picture whole, its title and its text.
  const Widget* row = Row("Message_3");
  // An assertion and not an expectation, since the next line reads through the pointer.
  ASSERT_NE(row->Child(0)->image->picture, nullptr);
  EXPECT_EQ(row->Child(0)->image->picture->Width(), 64);
  EXPECT_EQ(Text(row->Child(2)), "Text of 9");
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
  EXPECT_FALSE(Flow<app::BackendExchange>().isDownload);
}

TEST_F(MessagesTest, SeenRowsAreWhiteAndAnOpenedRowTurnsWhiteAndStaysSo) {
  ServeInbox({Numbered("1"), Numbered("2"), Numbered("12")});
  // Stored before Start so that the app finds it. The entry 12 must not mark messages 1 or 2 as
  // seen, so the match has to be by whole id and not by substring.
  SavePref("Views", "12,");
  Start("", "");
  LoadInbox();
  const platform::Color unseen = Flow<app::Inbox>().templateMessages->image->color;
  // If the template were white too, the colour checks below would prove nothing.
  ASSERT_NE(unseen, kWhite);
  EXPECT_EQ(Row("Message_1")->image->color, unseen);
  EXPECT_EQ(Row("Message_2")->image->color, unseen);
  EXPECT_EQ(Row("Message_3")->image->color, kWhite);
  EXPECT_TRUE(Logged(LogTexts(), "Load: 12,"));

  Click(Row("Message_1"));
  EXPECT_EQ(Row("Message_1")->image->color, kWhite);
  EXPECT_TRUE(Flow<app::Inbox>().panelViewMassage->Active());
  Widget* content = ViewContent(Flow<app::Inbox>().panelViewMassage);
  // Compares the pointers: the view shows the row's own picture object and does not load another.
  EXPECT_EQ(content->Child(0)->image->picture, Row("Message_1")->Child(0)->image->picture);
  EXPECT_EQ(Text(content->Child(1)), "Title 1");
  EXPECT_EQ(Text(content->Child(2)), "Text of 1");
  // The opened id goes to the end of the list, so "12," becomes "12,1,", and it is on disk as soon
  // as the click has been handled.
  EXPECT_EQ(Views(), "12,1,");
  EXPECT_TRUE(Logged(LogTexts(), "Save: 12,1,"));

  // A reload reads the stored list: the opened row is white from the start.
  LoadInbox();
  EXPECT_EQ(Row("Message_1")->image->color, kWhite);
  EXPECT_EQ(Row("Message_2")->image->color, unseen);
  // The reloaded row must have a single listener, since a second would handle one press twice and
  // append the id twice.
  EXPECT_EQ(Row("Message_1")->button->ListenerCount(), 1u);
}

// Opening does not check whether the id is already listed: two openings of message 4 give "4,4,",
// in memory and on disk alike.
TEST_F(MessagesTest, EveryOpeningIsAppendedToTheSeenList) {
  ServeInbox({Numbered("4")});
  Start("", "");
  LoadInbox();
  Click(Row("Message_1"));
  Click(Row("Message_1"));
  EXPECT_EQ(Views(), "4,4,");
  EXPECT_EQ(Flow<app::Inbox>().idmess, "4,4,");
}

TEST_F(MessagesTest, APictureThatCannotBeFetchedOrDecodedMakesNoRow) {
  ServeInbox({Numbered("1"), Numbered("2"), Numbered("3")});
  // Set after ServeInbox, whose working routes these two replace. One picture fails by its status,
  // the other arrives with status 200 but cannot be decoded.
  server.Route("GET", PicturePath("pic-2"), ScriptedReply{404, "missing"});
  server.Route("GET", PicturePath("pic-3"), ScriptedReply{200, "not a jpeg", "image/jpeg"});
  Start("", "");
  LoadInbox();
  EXPECT_EQ(Names(Flow<app::Inbox>().parentMessages), (std::vector<std::string>{"Message_1"}));
  // The label counts the rows made, 1, and not the 3 records in the reply.
  EXPECT_EQ(Text(Flow<app::Inbox>().numberMessagesText), "1");
  EXPECT_TRUE(Logged(LogTexts(), "404 Not Found"));
  // A missing picture costs only its row; the overlay is for failed requests to the endpoints
  // themselves.
  EXPECT_FALSE(Flow<app::BackendExchange>().canvasDisconnect->Active());
}

// Favourites: one request per id, all at once; rows numbered in the order their pictures arrive.
TEST_F(MessagesTest, FavouritesAreFetchedSideBySideAndNumberedInArrivalOrder) {
  // Holding back the reply for 4 by 300 ms lets 9 arrive first although it stands second in the
  // list, which separates arrival order from list order.
  ServeFavorites({{"4", Numbered("4")}, {"9", Numbered("9")}}, {{"4", std::chrono::milliseconds(300)}});
  Start("4,9,", "");
  Flow<app::Favorites>().LoadFavorites();
  // The favourites screen is shown within the call, before any reply has come.
  EXPECT_TRUE(Flow<app::Inbox>().messagesScreen_2->Active());
  EXPECT_FALSE(Flow<app::Inbox>().messagesScreen_1->Active());
  ASSERT_TRUE(PumpUntil([&] { return Flow<app::Favorites>().parentFavorites->ChildCount() == 1; }));
  // The count is taken from the list of ids, so it reads 2 while only one row exists.
  EXPECT_EQ(Text(Flow<app::Favorites>().numberFavoritesText), "2");
  ASSERT_TRUE(Settle());
  auto posts = server.RequestsTo(kGetFavoritesPath);
  ASSERT_EQ(posts.size(), 2u);
  std::vector<Form> forms = {posts[0].form, posts[1].form};
  // The two requests run side by side and may reach the server in either order, so they are sorted
  // before comparing.
  std::sort(forms.begin(), forms.end());
  EXPECT_EQ(forms, (std::vector<Form>{{{"Language", "English"}, {"IdFavorite", "4"}},
                                      {{"Language", "English"}, {"IdFavorite", "9"}}}));
  EXPECT_EQ(Names(Flow<app::Favorites>().parentFavorites),
            (std::vector<std::string>{"Favorites_1", "Favorites_2"}));
  EXPECT_EQ(Titles(Flow<app::Favorites>().parentFavorites), (std::vector<std::string>{"Title 9", "Title 4"}));
  EXPECT_EQ(Flow<app::Favorites>().countFav, 2);

  // The second row holds the first id, so opening it shows that each row keeps its own message
  // whatever its number.
  Click(Flow<app::Favorites>().parentFavorites->Child(1));
  EXPECT_TRUE(Flow<app::Favorites>().panelViewFavorites->Active());
  EXPECT_EQ(Text(ViewContent(Flow<app::Favorites>().panelViewFavorites)->Child(1)), "Title 4");
}

TEST_F(MessagesTest, AnEmptyFavouritesListAsksNothingAndShowsZero) {
  Start("", "");
  // Counted after Start, so that the profile and other start-up requests do not matter.
  const std::size_t before = server.RequestCount();
  // Any text other than "0" will do here; it shows that the label is really written.
  Flow<app::Favorites>().numberFavoritesText->label->text = "5";
  Flow<app::Favorites>().LoadFavorites();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(server.RequestCount(), before);
  EXPECT_EQ(Text(Flow<app::Favorites>().numberFavoritesText), "0");
}

// One row of the table: the list before, the id to add or remove, and the list expected after. The
// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct FavouriteChange {
  const char* name;
  std::string before;
  std::string id;
  bool add;
  std::string after;
  std::vector<std::string> lines;  // the log lines, in order
  bool sent;
};

class FavouriteChangeTest : public MessagesTest, public ::testing::WithParamInterface<FavouriteChange> {};

TEST_P(FavouriteChangeTest, ChangesTheListAndSendsItWhole) {
  const FavouriteChange& c = GetParam();
  server.Route("POST", kUpdateFavoritesPath, ScriptedReply{200, "Edicion Exitosa"});
  // A removal reloads the favourites, so their endpoint needs a route. With no known ids, each
  // request gets an empty reply.
  ServeFavorites({});
  Start(c.before, "");
  Flow<app::Favorites>().UpdateFavorites(c.id, c.add);
  // Read before Settle: the list is changed and logged within the call, ahead of the server's
  // reply.
  auto lines = LogTexts();
  // Makes sure the log is long enough for the range built from it below. Lines after the expected
  // ones are allowed.
  ASSERT_GE(lines.size(), c.lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.lines.size())),
            c.lines);
  EXPECT_EQ(ModulesScript::favorites, c.after);
  ASSERT_TRUE(Settle());
  auto posts = server.RequestsTo(kUpdateFavoritesPath);
  // An id that is already a favourite changes nothing, so nothing is posted.
  ASSERT_EQ(posts.size(), c.sent ? 1u : 0u);
  if (!c.sent) return;
  EXPECT_EQ(posts[0].form, (Form{{"IdEmail", kEmail}, {"NewFavorites", c.after}}));
  if (c.add) {
    // The saved pop-up shows for 3 seconds; the view is left as it was.
    EXPECT_TRUE(Flow<app::Favorites>().panelFavoritesPopup->Active());
    AdvanceTo(host->Runtime().Time() + 2.9);
    EXPECT_TRUE(Flow<app::Favorites>().panelFavoritesPopup->Active());
    // The time is read again, so this lands about 3.1 seconds after the reply, just past the
    // pop-up's three seconds.
    AdvanceTo(host->Runtime().Time() + 0.2);
    EXPECT_FALSE(Flow<app::Favorites>().panelFavoritesPopup->Active());
  } else {
    // A removal rebuilds the favourites list from the state and closes the view.
    EXPECT_FALSE(Flow<app::Favorites>().panelViewFavorites->Active());
    EXPECT_TRUE(Flow<app::Inbox>().messagesScreen_2->Active());
    EXPECT_FALSE(Flow<app::Favorites>().panelFavoritesPopup->Active());
  }
}

// The lists keep their final comma in every case. A new id goes to the end, and a removal takes
// out each matching entry while the rest keep their order, so "1,5,1," without 1 is "5,".
INSTANTIATE_TEST_SUITE_P(
    Changes, FavouriteChangeTest,
    ::testing::Values(FavouriteChange{"Add",
                                      "3,",
                                      "12",
                                      true,
                                      "3,12,",
                                      {"Favoritos antes: 3,", "Adiciona favoritos despues: 3,12,"},
                                      true},
                      FavouriteChange{"AddTwice",
                                      "3,12,",
                                      "12",
                                      true,
                                      "3,12,",
                                      {"Favoritos antes: 3,12,", "Ya está enfavoritos"},
                                      false},
                      // Membership is by whole entry: 1 is not in 11 or 21.
                      FavouriteChange{"AddPrefixOfAnother",
                                      "11,21,",
                                      "1",
                                      true,
                                      "11,21,1,",
                                      {"Favoritos antes: 11,21,", "Adiciona favoritos despues: 11,21,1,"},
                                      true},
                      FavouriteChange{
                          "SeventhIsSentLikeAnyOther",
                          "1,2,3,4,5,6,",
                          "7",
                          true,
                          "1,2,3,4,5,6,7,",
                          {"Favoritos antes: 1,2,3,4,5,6,", "Adiciona favoritos despues: 1,2,3,4,5,6,7,"},
                          true},
                      FavouriteChange{"Remove",
                                      "11,21,1,",
                                      "1",
                                      false,
                                      "11,21,",
                                      {"Favoritos antes: 11,21,1,", "Borra favoritos despues: 11,21,"},
                                      true},
                      FavouriteChange{"RemoveEveryCopy",
                                      "1,5,1,",
                                      "1",
                                      false,
                                      "5,",
                                      {"Favoritos antes: 1,5,1,", "Borra favoritos despues: 5,"},
                                      true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagesTest, TheViewsButtonsSaveTheOpenedMessageAndRemoveTheOpenedFavourite) {
  ServeInbox({Numbered("8")});
  ServeFavorites({{"3", Numbered("3")}});
  server.Route("POST", kUpdateFavoritesPath, ScriptedReply{200, "Edicion Exitosa"});
  Start("3,", "");
  LoadInbox();
  Click(Row("Message_1"));
  // The button takes no id: it acts on the message opened last, so 8 is added to the profile's
  // "3,".
  Click(ViewButton(Flow<app::Inbox>().panelViewMassage));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(ModulesScript::favorites, "3,8,");

  // Both 3 and 8 are requested now, but the server knows only 3, so there is one row, and
  // Favorites_1 is message 3 whichever reply comes first.
  Flow<app::Favorites>().LoadFavorites();
  ASSERT_TRUE(Settle());
  Click(Flow<app::Favorites>().parentFavorites->FindChild("Favorites_1"));
  Click(ViewButton(Flow<app::Favorites>().panelViewFavorites));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(ModulesScript::favorites, "8,");
  auto posts = server.RequestsTo(kUpdateFavoritesPath);
  ASSERT_EQ(posts.size(), 2u);
  // The post carries the whole remaining list and not the id that was removed.
  EXPECT_EQ(posts[1].form, (Form{{"IdEmail", kEmail}, {"NewFavorites", "8,"}}));
}

TEST_F(MessagesTest, ConfirmingADeletionSendsTheListClosesTheViewAndReloadsWithoutTheRow) {
  Message seven = Numbered("7");
  ServeInbox({Numbered("5"), seven});
  server.Route("POST", kUpdateDeletePath, ScriptedReply{200, "Edicion Exitosa"});
  // Starting with 2 already deleted shows that the new id is appended, giving "2,7,", and that
  // earlier entries are kept.
  Start("", "2,");
  LoadInbox();
  Click(Row("Message_2"));
  Widget* popup = Flow<app::Favorites>().panelDeletePopup;
  Click(host->Runtime().Resolve("Messages/panelViewMassage/buttons/row/buttonDelete"));
  EXPECT_TRUE(popup->Active());
  // The cancel control only closes the pop-up.
  Click(popup->Child(2));
  EXPECT_FALSE(popup->Active());
  EXPECT_TRUE(Flow<app::Inbox>().panelViewMassage->Active());

  Click(host->Runtime().Resolve("Messages/panelViewMassage/buttons/row/buttonDelete"));
  Click(popup->Child(1));
  // The list changes as soon as the deletion is confirmed; the server's reply then closes the
  // pop-up and the view and starts the reload.
  EXPECT_EQ(ModulesScript::hide, "2,7,");
  ASSERT_TRUE(Settle());
  auto posts = server.RequestsTo(kUpdateDeletePath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].form, (Form{{"IdEmail", kEmail}, {"NewDelete", "2,7,"}}));
  EXPECT_FALSE(popup->Active());
  EXPECT_FALSE(Flow<app::Inbox>().panelViewMassage->Active());
  // One request from LoadInbox and one from the reload after the deletion.
  EXPECT_EQ(server.RequestsTo(kMessagesPath).size(), 2u);
  EXPECT_EQ(Titles(Flow<app::Inbox>().parentMessages), (std::vector<std::string>{"Title 5"}));

  // Confirming again for the same message only logs.
  LogTexts();
  // Called directly because the view and the pop-up are closed by now. The id is already in
  // "2,7,", so there is no post and no reload.
  Flow<app::Favorites>().ButtonDeleteYes("7");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Ya está en eliminados"}));
  EXPECT_EQ(server.RequestsTo(kUpdateDeletePath).size(), 1u);
}

// Every endpoint's transport failure: logged, the disconnect overlay, the state keeps the change.
TEST_F(MessagesTest, ATransportFailureOnEachEndpointShowsTheDisconnectOverlay) {
  // The functions take the connection as a parameter because every case launches an app of its
  // own: the object has to be looked up when they are called, not when the table is built.
  struct Case {
    const char* path;
    std::function<void(app::ConnectionScript&)> act;
    std::function<void(app::ConnectionScript&)> check;
  };
  const Case cases[] = {
      {kMessagesPath, [](app::ConnectionScript& c) { c.Flow<app::Inbox>().LoadMessages(); },
       [](app::ConnectionScript& c) {
         EXPECT_EQ(c.Flow<app::Inbox>().parentMessages->ChildCount(), 0u);
         EXPECT_EQ(Text(c.Flow<app::Inbox>().numberMessagesText), "before");
       }},
      {kGetFavoritesPath, [](app::ConnectionScript& c) { c.Flow<app::Favorites>().LoadFavorites(); },
       [](app::ConnectionScript& c) {
         EXPECT_EQ(c.Flow<app::Favorites>().parentFavorites->ChildCount(), 0u);
       }},
      {kUpdateFavoritesPath,
       [](app::ConnectionScript& c) { c.Flow<app::Favorites>().UpdateFavorites("6", true); },
       [](app::ConnectionScript& c) {
         EXPECT_EQ(ModulesScript::favorites, "3,6,");
         EXPECT_FALSE(c.Flow<app::Favorites>().panelFavoritesPopup->Active());
       }},
      {kUpdateDeletePath,
       [](app::ConnectionScript& c) {
         // The view and the pop-up are opened first so that the check can tell that a failure
         // leaves both open.
         c.Flow<app::Inbox>().panelViewMassage->SetActive(true);
         c.Flow<app::Favorites>().OpenPopupDelete();
         c.Flow<app::Favorites>().ButtonDeleteYes("6");
       },
       [](app::ConnectionScript& c) {
         // The change was made before the post and is not undone when the post fails.
         EXPECT_EQ(ModulesScript::hide, "6,");
         EXPECT_TRUE(c.Flow<app::Favorites>().panelDeletePopup->Active());
         EXPECT_TRUE(c.Flow<app::Inbox>().panelViewMassage->Active());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server.Route("POST", c.path, ScriptedReply{500, "broken"});
    Start("3,", "");
    Flow<app::Inbox>().numberMessagesText->label->text = "before";
    c.act(*connection);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Flow<app::BackendExchange>().canvasDisconnect->Active());
    EXPECT_TRUE(Logged(LogTexts(), "500 Internal Server Error"));
    c.check(*connection);
    // Replaces the 500, so that in later cases a logged "500" can come only from the endpoint
    // under test.
    server.Route("POST", c.path, ScriptedReply{404, ""});
    // Ends this app before the next round launches another.
    host.reset();
  }
}

// The list loads share the picture progress, the flag and the overlay: a new load ends the
// running one at once, and the list it was building is emptied rather than left half-built.
TEST_F(MessagesTest, ALoadStartedDuringALoadEndsTheRunningOne) {
  // The flags choose the load that is interrupted and the one that interrupts it.
  struct Case {
    const char* name;
    bool firstIsInbox;
    bool secondIsInbox;
  };
  const Case cases[] = {{"InboxDuringInbox", true, true},
                        {"FavouritesDuringInbox", true, false},
                        {"InboxDuringFavourites", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServeInbox({Numbered("1"), Numbered("2")});
    ServeFavorites({{"1", Numbered("1")}, {"2", Numbered("2")}});
    // The second picture stalls until released.
    server.Route("GET", PicturePath("pic-2"), ScriptedReply::Stalled());
    Start("1,2,", "");
    if (c.firstIsInbox) {
      Flow<app::Inbox>().LoadMessages();
      // One row is present and the other is held up by the stalled picture, so the second load
      // starts in the middle of the first.
      ASSERT_TRUE(PumpUntil([&] { return Flow<app::Inbox>().parentMessages->ChildCount() == 1; }));
    } else {
      Flow<app::Favorites>().LoadFavorites();
      ASSERT_TRUE(PumpUntil([&] { return Flow<app::Favorites>().parentFavorites->ChildCount() == 1; }));
    }
    ASSERT_TRUE(PumpUntil([&] { return server.RequestsTo(PicturePath("pic-2")).size() >= 1; }));
    Frames(2);
    // (A favourites load's flag and overlay follow whichever of its pictures came or went last.)
    if (c.firstIsInbox) {
      ASSERT_TRUE(Flow<app::BackendExchange>().isDownload);
      ASSERT_TRUE(Flow<app::BackendExchange>().canvasProgress->Active());
    }
    // Confirms that a task is still running; otherwise there would be no load to end.
    ASSERT_GT(host->Runtime().Tasks().Count(), 0u);

    // Unstalled, the second picture would now be served; the ended load must not use it.
    ServePicture("pic-2");
    if (c.secondIsInbox) {
      Flow<app::Inbox>().LoadMessages();
    } else {
      Flow<app::Favorites>().LoadFavorites();
    }
    // The list of the ended load is empty and counts 0 before the new load has any reply.
    Widget* endedList =
        c.firstIsInbox ? Flow<app::Inbox>().parentMessages : Flow<app::Favorites>().parentFavorites;
    Widget* endedCount =
        c.firstIsInbox ? Flow<app::Inbox>().numberMessagesText : Flow<app::Favorites>().numberFavoritesText;
    // Nothing has been pumped since the second load was called, so these checks show that the old
    // list, its count, the flag and the overlay are all reset within the call.
    EXPECT_EQ(endedList->ChildCount(), 0u);
    EXPECT_EQ(Text(endedCount), "0");
    EXPECT_FALSE(Flow<app::BackendExchange>().isDownload);
    EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
    // Lets the held reply go while the new load runs. If the ended load still used it, a list
    // would get a row too many.
    server.ReleaseStalls();

    ASSERT_TRUE(Settle());
    Frames(2);
    Widget* newList =
        c.secondIsInbox ? Flow<app::Inbox>().parentMessages : Flow<app::Favorites>().parentFavorites;
    EXPECT_EQ(newList->ChildCount(), 2u);
    // When both loads fill the same list it rightly holds the new rows; only with different lists
    // must the old one stay empty.
    if (c.firstIsInbox != c.secondIsInbox) {
      EXPECT_EQ(endedList->ChildCount(), 0u);
    }
    // Every task of both loads, their progress tasks included, has ended.
    EXPECT_EQ(host->Runtime().Tasks().Count(), 0u);
    EXPECT_FALSE(Flow<app::BackendExchange>().canvasProgress->Active());
    host.reset();
  }
}

// Between two pictures the flag is cleared and set in one step, so the progress tasks of a load
// add up, and all of them end with the load.
TEST_F(MessagesTest, PictureProgressRunsInPapiamentuAndEndsWithTheLoad) {
  std::vector<Message> messages = {Numbered("1"), Numbered("2")};
  // ServeInbox is not used because the pictures need slow replies of their own.
  server.Route("POST", kMessagesPath, ScriptedReply{200, Records(messages)});
  ScriptedReply slow;
  // Sending the picture in 4 pieces with 40 ms between them stretches the download over several
  // frames, so its progress can be observed.
  slow.pieces = 4;
  slow.pieceDelay = std::chrono::milliseconds(40);
  ServePicture("pic-1", slow);
  ServePicture("pic-2", slow);
  Start("", "", "Papiamentu");
  Flow<app::Inbox>().LoadMessages();
  // The highest task count seen at any check during the load. It is sampled inside the pump
  // condition because the tasks are gone once the load has ended.
  std::size_t mostTasks = 0;
  bool papiamentu = true;
  ASSERT_TRUE(PumpUntil([&] {
    mostTasks = std::max(mostTasks, host->Runtime().Tasks().Count());
    const std::string& text = Flow<app::BackendExchange>().textProgress->label->text;
    // The text is judged only while the overlay is shown, as it may be left over from earlier at
    // other times.
    if (Flow<app::BackendExchange>().canvasProgress->Active())
      papiamentu = papiamentu && text.starts_with("di karga na: ");
    return Flow<app::Inbox>().parentMessages->ChildCount() == 2;
  }));
  EXPECT_TRUE(papiamentu);
  // The load task, and during the second picture the progress tasks of both pictures.
  EXPECT_EQ(mostTasks, 3u);
  EXPECT_GT(Flow<app::MessageLists>().allValues, 0.0f);
  // One progress slot for each of the two pictures.
  EXPECT_EQ(Flow<app::MessageLists>().values.size(), 2u);
  // The progress tasks notice the end of the load one frame after the last row appears.
  Frames(1);
  EXPECT_EQ(host->Runtime().Tasks().Count(), 0u);
}

// A list from the backend whose last id lacks its comma counts one id fewer than it holds, so it
// has fewer progress slots than pictures: none for a single id. A picture beyond the slots shows
// complete progress; with two pictures the first to arrive clears the shared flag and the display
// stops where it was, as it does for any favourites load.
TEST_F(MessagesTest, AFavouriteListWithoutItsFinalCommaStillLoadsAndEndsAtFullProgress) {
  ScriptedReply slow;
  slow.pieces = 3;
  slow.pieceDelay = std::chrono::milliseconds(30);
  ScriptedReply slower = slow;
  slower.pieces = 6;
  slower.pieceDelay = std::chrono::milliseconds(60);
  ServeFavorites({{"4", Numbered("4")}, {"9", Numbered("9")}});
  // Both slow routes must follow ServeFavorites, which has just set fast ones.
  ServePicture("pic-4", slow);
  // Well after the other, so that it downloads alone beyond the one slot.
  ServePicture("pic-9", slower);
  // "4" holds one id but counts 0, and "4,9" holds two but counts 1. The pictures are fetched for
  // every id all the same, so the rows come to 1 and 2.
  for (const std::string favorites : {"4", "4,9"}) {
    SCOPED_TRACE(favorites);
    Start(favorites, "");
    Flow<app::Favorites>().LoadFavorites();
    ASSERT_TRUE(Settle());
    Frames(1);
    EXPECT_EQ(Flow<app::Favorites>().parentFavorites->ChildCount(), favorites == "4" ? 1u : 2u);
    // Only the single picture has a fixed final text. With two, the display stops at whatever it
    // showed when the shared flag was cleared.
    if (favorites == "4") {
      EXPECT_EQ(Text(Flow<app::BackendExchange>().textProgress), "Downloading: 100%");
    }
    // No progress task may outlive the load, even for a picture that had no slot.
    EXPECT_EQ(host->Runtime().Tasks().Count(), 0u);
    host.reset();
  }
}

}  // namespace
}  // namespace kivora::testing
