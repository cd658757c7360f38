/*
 * Checks the content endpoints by writing through the store in process and reading back over HTTP,
 * so the expected strings pin the exact bytes the app splits. The fixture gives every test a fresh
 * server and client. Messages and pharmacies come back as fields that are each followed by a
 * marker, while text pages come back as plain bodies.
 */
#include "test_server.hpp"

#include "server/picture_cache.hpp"

#include <gtest/gtest.h>

namespace kivora::server::test {
namespace {

class ContentTest : public ::testing::Test {
 protected:
  TestServer server;
  TestClient client = server.Client();

  // The returned message carries the id and picture name given on adding, which the tests need to
  // build the expected records.
  Message Add(const std::string& language, const std::string& title, const std::string& text) {
    return server.Store().Content().AddMessage(language, title, text, MakePicture(SampleJpeg()));
  }
  std::string Post(const std::string& path, const Fields& fields) {
    return client.PostForm(path, fields).body;
  }
};

TEST_F(ContentTest, MessagesOfEachLanguageComeNewestFirstInMarkerEndedRecords) {
  auto first = Add("English", "Opening hours", "We open at 7.");
  auto papiamentu = Add("Papiamentu", "Orario", "Nos ta habri 7 or.");
  auto second = Add("English", "Fasting", "Do not eat for 10 hours.");

  std::string english = Post("/backend/Messages.php", {{"Language", "English"}});
  EXPECT_EQ(english, std::to_string(second.id) + "*;*Fasting*;*" + second.pictureName +
                         "*;*Do not eat for 10 hours.*;*" + std::to_string(first.id) + "*;*Opening hours*;*" +
                         first.pictureName + "*;*We open at 7.*;*");
  // The marker also ends the last field, so the split leaves one empty piece: two records give 9
  // pieces, and (9 - 1) / 4 = 2.
  auto pieces = SplitKeepEmpty(english, "*;*");
  EXPECT_EQ((pieces.size() - 1) / 4, 2u);

  // Any language code but exactly "English" reads the Papiamentu content, as the app does.
  const std::string papiamentuRecord =
      std::to_string(papiamentu.id) + "*;*Orario*;*" + papiamentu.pictureName + "*;*Nos ta habri 7 or.*;*";
  for (const char* code : {"Papiamentu", "", "english"}) {
    EXPECT_EQ(Post("/backend/Messages.php", {{"Language", code}}), papiamentuRecord) << code;
  }
}

TEST_F(ContentTest, FavouriteRecordIsTheMessageOfThatIdOrNothing) {
  auto message = Add("Papiamentu", "Grip", "Laba bo mannan.");
  std::string record =
      std::to_string(message.id) + "*;*Grip*;*" + message.pictureName + "*;*Laba bo mannan.*;*";
  struct Case {
    std::string id;
    std::string expected;
  };
  // An id that is unknown, empty, negative or not a plain number gives an empty body, not an error
  // text.
  const Case cases[] = {
      {std::to_string(message.id), record}, {"999", ""}, {"", ""}, {"1 OR 1=1", ""}, {"-1", ""}};
  for (const auto& c : cases) {
    // The request says English though the message is Papiamentu: a favourite is found by id alone,
    // whatever the language.
    EXPECT_EQ(Post("/backend/GetFavorites.php", {{"Language", "English"}, {"IdFavorite", c.id}}), c.expected)
        << c.id;
  }
}

TEST_F(ContentTest, PharmaciesOfTheAskedMonthAndYearInTheirOrder) {
  server.Store().Content().SetPharmacies(2027, 3,
                               {Pharmacy{{"Botika A", "Kaya 1", "555 0001", "1 - 7 Mar"}},
                                Pharmacy{{"Botika B", "Kaya 2", "555 0002", "8 - 14 Mar"}}});
  // Same month in another year, so the reply below also shows that the year is matched.
  server.Store().Content().SetPharmacies(2026, 3, {Pharmacy{{"Old", "Kaya 9", "555 0009", "1 - 31 Mar"}}});
  std::string reply = Post("/backend/NewBotika.php", {{"Month", "march"}, {"Year", "2027"}});
  EXPECT_EQ(reply, "Botika A;Kaya 1;555 0001;1 - 7 Mar;Botika B;Kaya 2;555 0002;8 - 14 Mar;");
  // Two pharmacies of four fields make 8 pieces, and the closing semicolon adds an empty ninth.
  EXPECT_EQ(SplitKeepEmpty(reply, ";").size(), 9u);
  // A month with nothing set, a month name that is not English and a two-digit year all give an
  // empty body.
  for (const Fields& other :
       {Fields{{"Month", "april"}, {"Year", "2027"}}, Fields{{"Month", "marzo"}, {"Year", "2027"}},
        Fields{{"Month", "march"}, {"Year", "27"}}}) {
    EXPECT_EQ(Post("/backend/NewBotika.php", other), "");
  }
}

TEST_F(ContentTest, SettingPharmaciesOfAMonthAgainReplacesThem) {
  server.Store().Content().SetPharmacies(2027, 1, {Pharmacy{{"A", "a", "1", "x"}}, Pharmacy{{"B", "b", "2", "y"}}});
  server.Store().Content().SetPharmacies(2027, 1, {Pharmacy{{"C", "c", "3", "z"}}});
  EXPECT_EQ(Post("/backend/NewBotika.php", {{"Month", "january"}, {"Year", "2027"}}), "C;c;3;z;");
}

TEST_F(ContentTest, TextPagesAreServedWholeInTheAskedLanguage) {
  // The text holds both record markers and a line break, and must arrive unchanged: a page is not
  // split into fields, so nothing in it is replaced.
  server.Store().Content().SetText(TextPage::GeneralInfo, "English", "About us;\nline two *;* kept");
  server.Store().Content().SetText(TextPage::GeneralInfo, "Papiamentu", "Tocante nos");
  server.Store().Content().SetText(TextPage::Privacy, "English", "Privacy");
  server.Store().Content().SetText(TextPage::Privacy, "Papiamentu", "Privasidat");
  EXPECT_EQ(Post("/backend/GetGeneralInfo.php", {{"Language", "English"}}), "About us;\nline two *;* kept");
  EXPECT_EQ(Post("/backend/GetGeneralInfo.php", {{"Language", "Papiamentu"}}), "Tocante nos");
  EXPECT_EQ(Post("/backend/GetPrivacy.php", {{"Language", "English"}}), "Privacy");
  EXPECT_EQ(Post("/backend/GetPrivacy.php", {{"Language", "Papiamentu"}}), "Privasidat");
}

}  // namespace
}  // namespace kivora::server::test
