// The language pass over the real layout: every keyed widget of every screen, the numbers, the
// push tag, unknown codes and the input fields' placeholders.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/deployment_settings.hpp"
#include "app/i18n/language_script.hpp"
#include "app/i18n/text_tables.hpp"
#include "app/state/modules_script.hpp"
#include "flows/app_fixture.hpp"
#include "flows/edited_layout.hpp"
#include "platform/binder.hpp"
#include "platform/layout_loader.hpp"
#include "platform/widget.hpp"

namespace kivora::testing {
namespace {

using app::Language;
using app::LanguageScript;

// What a pass may change on a node: its label, and for an input field its content.
struct Shown {
  // Empty for a node without a label, so such a node compares equal to one whose label is blank.
  std::string label;
  std::string content;
  // The defaulted comparison lets two whole snapshots be compared with a single equality check.
  bool operator==(const Shown&) const = default;
};
using Snapshot = std::map<std::string, Shown>;

// Offers two views of the layout: single texts looked up by key, and a snapshot of every node. The
// first shows what a pass wrote, the second that it wrote nothing else.
class LanguagePassTest : public AppFixture {
 protected:
  // Hides the base class's Launch, so a test that needs its own options must call
  // AppFixture::Launch by its full name. The language pointer is valid only after this has run.
  void Launch() {
    AppFixture::Launch();
    language = canvas->GetComponent<LanguageScript>();
    ASSERT_NE(language, nullptr);
  }

  // The node showing a key's text, found through the component's own field names, the way the
  // layout and the automation driver address it ("menuTitles[2]" is element 2).
  platform::Widget* KeyedWidget(std::string_view key) const {
    const platform::Binder& binder = language->Binding();
    // For "menuTitles[2]" the bracket is at position 10, so the name is "menuTitles"; the rest
    // from position 11 is "2]", and stoul stops at the bracket and gives 2. A key without a
    // bracket is taken whole and means element 0.
    std::string name(key.substr(0, key.find('[')));
    std::size_t element = name.size() < key.size() ? std::stoul(std::string(key.substr(name.size() + 1))) : 0;
    const platform::FieldBinding* field = binder.FindField(name);
    if (!field) return nullptr;
    // An unknown field gives null above, but an element past the end throws from at(), so a wrong
    // index ends the test with an exception.
    return field->read().at(element);
  }
  // For an input field the keyed node is the field itself, while the translated text sits on its
  // placeholder; other widgets carry the label themselves.
  platform::Widget* LabelOf(std::string_view key) const {
    platform::Widget* widget = KeyedWidget(key);
    if (widget && widget->input) widget = widget->input->placeholder;
    return widget;
  }
  // Returns a marker instead of dereferencing null, so a wrongly wired key shows up as a readable
  // mismatch.
  std::string TextOf(std::string_view key) const {
    platform::Widget* widget = LabelOf(key);
    return widget && widget->label ? widget->label->text : "<no label>";
  }
  std::vector<std::string> Numbers() const {
    std::vector<std::string> numbers;
    for (platform::Widget* number : language->emergencyNumbers) numbers.push_back(number->label->text);
    return numbers;
  }
  // Every node of the app, shown or hidden.
  Snapshot TakeSnapshot() const {
    Snapshot snapshot;
    // Walks the tree with an explicit stack instead of recursion. The visiting order does not
    // matter, as the map sorts by path.
    std::vector<const platform::Widget*> pending{&host->Runtime().Root()};
    while (!pending.empty()) {
      const platform::Widget* node = pending.back();
      pending.pop_back();
      snapshot[node->Path()] = {node->label ? node->label->text : "", node->input ? node->input->text : ""};
      for (std::size_t i = 0; i < node->ChildCount(); ++i) pending.push_back(node->Child(i));
    }
    return snapshot;
  }
  // Clicks the real button in the layout, so its wiring is tested too; other tests call the
  // component's methods directly.
  void Press(const std::string& button) {
    platform::Widget* widget = host->Runtime().Resolve("StartScreen/screenLanguage/" + button);
    ASSERT_NE(widget, nullptr);
    widget->button->Click();
  }
  // The marker keeps a tag that was never sent apart from one sent with an empty value, a
  // difference the first-start test relies on.
  std::string Tag() const {
    auto found = host->Push().Tags().find(LanguageScript::kLanguageTag);
    return found == host->Push().Tags().end() ? "<not sent>" : found->second;
  }

  // Not owned: the component is looked up on the canvas and belongs to the launched app.
  LanguageScript* language = nullptr;
};

// The expected numbers in field order. They are the same for both languages and for unknown codes,
// so one list serves all the tests.
const std::vector<std::string> kNumbers = {"911", "912", "911", "910", "913", "199"};

// Ties a button of the language panel to the code it must store and to the text table it must
// show. Spellings differ: buttonPapiamento stores "Papiamentu".
struct KnownCode {
  const char* button;
  const char* code;
  Language language;
};

class KnownCodeTest : public LanguagePassTest, public ::testing::WithParamInterface<KnownCode> {};

TEST_P(KnownCodeTest, TheLanguageButtonWritesEveryKeyOfItsLanguageOnEveryScreen) {
  Launch();
  AdvanceTo(3);  // the language panel is up
  // Drops the lines logged so far, so the check further down can demand that the press logs
  // exactly one line.
  LogTexts();
  Press(GetParam().button);

  EXPECT_EQ(app::ModulesScript::language, GetParam().code);
  const auto& keys = app::RawTexts(GetParam().language);
  // The texts with the deployment settings filled in, in the same order as the raw table, so index
  // i means the same key in both.
  const auto texts = app::Texts(GetParam().language, host->Settings());
  std::set<platform::Widget*> written;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(std::string(keys[i].key));
    platform::Widget* label = LabelOf(keys[i].key);
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->label->text.empty());
    EXPECT_EQ(label->label->text, texts[i]);
    // Collects the labels by address; if two keys led to one widget, the set would end up smaller
    // than the number of keys.
    written.insert(label);
  }
  // No two keys share a widget, so no screen is left with a text of the other language.
  EXPECT_EQ(written.size(), app::kKeyedTextCount);
  EXPECT_EQ(Numbers(), kNumbers);
  EXPECT_EQ(Tag(), GetParam().code);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"RefreshLanguage"});
  // The panel's buttons then lead on to registration or login.
  EXPECT_FALSE(canvas->screenLanguage->Active());
  EXPECT_TRUE(canvas->Canvas[app::Screen::Start]->Child(app::StartPanel::Welcome)->Active());
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, KnownCodeTest,
                         ::testing::Values(KnownCode{"buttonEnglish", "English", Language::English},
                                           KnownCode{"buttonPapiamento", "Papiamentu",
                                                     Language::Papiamentu}));

TEST_F(LanguagePassTest, BothMenuVersionsMatchAndOnlyTheSharedTextsAreEqualAcrossLanguages) {
  Launch();
  std::map<std::string, std::string> english;
  // The English texts must be copied before the next pass, which overwrites the same labels.
  language->buttonEnglish();
  for (const auto& entry : app::RawTexts(Language::English))
    english[std::string(entry.key)] = TextOf(entry.key);
  language->buttonPapiamento();
  std::set<std::string> same;
  for (const auto& entry : app::RawTexts(Language::Papiamentu)) {
    if (TextOf(entry.key) == english[std::string(entry.key)]) same.insert(std::string(entry.key));
  }
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Checked on the live labels, which hold Papiamentu at this point; the English pair is
    // compared from the saved texts below.
    EXPECT_EQ(language->menuTitles[i]->label->text, language->menuTitlesIpad[i]->label->text);
    std::string key = "menuTitles[" + std::to_string(i) + "]";
    EXPECT_EQ(english[key], english["menuTitlesIpad[" + std::to_string(i) + "]"]);
  }
  // A text left untranslated, or pasted into the wrong language, shows up here.
  const std::set<std::string> shared = {"startButtonLogin",   "loginPlaceholderEmail", "menuTitles[3]",
                                        "menuTitlesIpad[3]",  "menuTitles[5]",         "menuTitlesIpad[5]",
                                        "emergencyPhones[3]", "messagesButtonAddFav",  "messagesPopupBtnNo",
                                        "footTitles[0]"};
  // Equality works both ways: a text that newly matches across the languages fails, and so does a
  // listed one that now differs. The ten entries are also the 10 subtracted in the second-pass
  // test, so the two change together.
  EXPECT_EQ(same, shared);
}

// A key with its literal text in each language, written out here so that the check does not depend
// on the tables it guards.
struct Exact {
  const char* key;
  const char* english;
  const char* papiamentu;
};

// Texts where a blank, a line feed or a typographic character is easily lost.
const Exact kExact[] = {
    {"registerTitle", "Register here \nto use the Kivora", "Registrá akí \npa usa e Kivora"},
    {"messagesPopupDel", "You are deleting this\nmessage, are you sure?",
     "Bo tin sigur bo ke tira\ne mensahe aki afó?"},
    {"visitQuestion2", "Do I have to make an appointment? ", "Mi tin ku traha afsprak? "},
    {"visitQuestion3", "Which test do I need?", "Kua tèst mi mester di hasi? "},
    {"visitQuestion9", "Can I continue taking my medication while I\u2019m fasting? ",
     "Mi por sigui bebe mi remedinan durante yuna? "},
    {"visitQuestion11", "I\u2019m afraid of needles\u2026", "Mi tin miedu di angua... "},
    {"messageAdvisory",
     "If you don\u2019t save a message in My favourites it wil be deleted automatically after one month.",
     "Si akaso bo no warda e mensahe den Mi faboritonan esaki lo disparse outomátikamente despues di un luna."},
    {"loginContent",
     "If you are already registered please fill in your email & press send. You will receive a code by mail, "
     "for the next screen.",
     "Si bo a registrá kaba, por fabor yena bo email i manda esaki. Lo bo risibí un kódigo via email, pa e "
     "siguiente pantaya"},
    {"registerTextButton", "REGISTER>", "REGISTRA>"},
    {"startButtonResgister", "REGISTER", "REGISTRÁ"},
    {"testButtonPatient", "PATIENT PORTAL", "PORTAL PA PASHÈNT"},
    {"mobileQuestion3", "What does corporate testing involve?", "Kiko tèst empresario ta konsistí di dje?"},
    {"loginPlaceholderEmail", "EMAIL", "EMAIL"},
    {"loginButtonSend", "SEND", "MANDA"},
    {"loginCheckButtonSend", "SEND", "MANDA"},
    {"loginCheckPlaceholderCode", "CODE", "KÓDIGO"},
    {"footTitles[0]", "MENU", "MENU"},
    {"emergencyPhones[3]", "Hospital", "Hospital"},
    {"emergencyPhones[5]", "Roadservice", "Servisio mobíl"},
};

// Reads the labels after each pass, so a character lost in the table or on the way to the widget
// is caught alike.
TEST_F(LanguagePassTest, TextsThatAreEasilyMistypedAreExact) {
  Launch();
  language->buttonEnglish();
  for (const Exact& exact : kExact) EXPECT_EQ(TextOf(exact.key), exact.english) << exact.key;
  language->buttonPapiamento();
  for (const Exact& exact : kExact) EXPECT_EQ(TextOf(exact.key), exact.papiamentu) << exact.key;
}

TEST_F(LanguagePassTest, TheLaboratoryCopyCarriesTheDeploymentContactDataAndItsLineStructure) {
  Launch();
  // The settings the components were made with.
  const auto& settings = host->Settings();
  // Keeps what follows the "//" of the setting, and the loop below strips closing slashes, because
  // the copy shows the bare site name. The setting must contain "//" for this to work.
  std::string website = settings.website.substr(settings.website.find("//") + 2);
  while (website.ends_with("/")) website.pop_back();
  // Counts matches that do not overlap, since the search resumes after each whole match: three
  // line feeds in a row hold "\n\n" once, not twice.
  auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  std::map<std::string, std::string> en, pap;
  language->buttonEnglish();
  for (const auto& entry : app::RawTexts(Language::English)) en[std::string(entry.key)] = TextOf(entry.key);
  language->buttonPapiamento();
  // The English table serves only as the list of keys here; the texts come from the labels, which
  // now show Papiamentu.
  for (const auto& entry : app::RawTexts(Language::English)) pap[std::string(entry.key)] = TextOf(entry.key);

  for (const auto* texts : {&en, &pap}) {
    // The raw texts mark the deployment values with braces, so a brace left on a label means a
    // value was not filled in.
    for (const auto& [key, text] : *texts)
      EXPECT_EQ(text.find('{'), std::string::npos) << key << ": " << text;
    for (const char* key :
         {"mobileResponse1", "mobileText2", "visitText1", "visitResponse2", "generalContent1"}) {
      EXPECT_NE(texts->at(key).find(settings.labPhone), std::string::npos) << key;
    }
    EXPECT_NE(texts->at("testContent").find(settings.streetAddress), std::string::npos);
    EXPECT_NE(texts->at("yourContent").find(settings.itPhone), std::string::npos);
    EXPECT_NE(texts->at("mobileText2").find(website), std::string::npos);
    EXPECT_EQ(count(texts->at("mobileText2"), "\n"), 1);
  }
  EXPECT_TRUE(en["loginCheckContent"].ends_with(settings.codeSender));
  // The Papiamentu text has a blank after the sender and the English one does not. The checks that
  // follow pin similar differences in line feeds, so the two languages must not be made uniform.
  EXPECT_TRUE(pap["loginCheckContent"].ends_with(settings.codeSender + " "));
  EXPECT_TRUE(en["testContent"].starts_with("\n\n"));
  EXPECT_FALSE(pap["testContent"].starts_with("\n"));
  EXPECT_TRUE(en["mobileText1"].ends_with("\n"));
  EXPECT_FALSE(pap["mobileText1"].ends_with("\n"));
  EXPECT_TRUE(en["yourContent"].ends_with("\nWe will gladly assist you!"));
  EXPECT_TRUE(pap["yourContent"].starts_with("\n"));
  EXPECT_TRUE(pap["yourContent"].ends_with("\nNos ta kontentu di por asistí bo!"));
  // The Papiamentu introduction of the pre-visit page repeats question 1's answer on its last line.
  EXPECT_EQ(count(en["visitText1"], "\n"), 0);
  // Built from the other label's text, so changing the answer to question 1 means changing the
  // introduction as well.
  EXPECT_TRUE(pap["visitText1"].ends_with("\n" + pap["visitResponse1"]));
  EXPECT_EQ(count(pap["visitText1"], "\n\n"), 1);
  EXPECT_EQ(count(en["generalContent3"], "\n\n"), 2);
  EXPECT_EQ(count(pap["generalContent3"], "\n\n"), 1);
  // The invitation to the website closes section 6 in English and section 5 in Papiamentu.
  EXPECT_NE(en["generalContent6"].find(website), std::string::npos);
  EXPECT_EQ(en["generalContent5"].find(website), std::string::npos);
  EXPECT_NE(pap["generalContent5"].find(website), std::string::npos);
  EXPECT_EQ(pap["generalContent6"].find(website), std::string::npos);
  EXPECT_EQ(en["profilePrivacyLink"], settings.privacyEnglish);
  EXPECT_EQ(pap["profilePrivacyLink"], settings.privacyPapiamentu);
}

// Codes that only look like a language: the labels stay, the numbers and the tag do not.
class UnknownCodeTest : public LanguagePassTest, public ::testing::WithParamInterface<const char*> {};

// An unknown code skips only the labels; the numbers, the tag and the log line are handled as for
// a known one.
TEST_P(UnknownCodeTest, ChangesNoLabelButStillWritesTheNumbersAndSendsTheCode) {
  Launch();
  language->buttonEnglish();
  // Taken before the numbers are overwritten with "x", so equality after the pass proves both that
  // the numbers were written again and that no other node changed.
  Snapshot before = TakeSnapshot();
  for (platform::Widget* number : language->emergencyNumbers) number->label->text = "x";
  LogTexts();

  app::ModulesScript::language = GetParam();
  language->RefreshLanguage();

  EXPECT_EQ(TakeSnapshot(), before);
  EXPECT_EQ(Numbers(), kNumbers);
  EXPECT_EQ(Tag(), GetParam());
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"RefreshLanguage"});
}

// The empty code, a different case, a different last letter and a trailing blank: codes are
// matched exactly, without trimming or folding case.
INSTANTIATE_TEST_SUITE_P(Codes, UnknownCodeTest,
                         ::testing::Values("", "english", "Papiamento", "Papiamentu "));

TEST_F(LanguagePassTest, AtFirstStartNoTagIsSentUntilAPassRuns) {
  Launch();
  AdvanceTo(4);
  EXPECT_EQ(Tag(), "<not sent>");
  language->RefreshLanguage();
  // No language has been chosen yet, so the pass sends the empty code. The tag now exists with an
  // empty value, which is not the same as never sent.
  EXPECT_EQ(Tag(), "");
  EXPECT_EQ(host->Push().Tags().size(), 1u);
}

TEST_F(LanguagePassTest, InputFieldKeysWriteThePlaceholderAndKeepWhatWasTyped) {
  Launch();
  const std::vector<std::string> inputs = {"loginPlaceholderEmail",
                                           "loginCheckPlaceholderCode",
                                           "inputFirstName",
                                           "inputLastName",
                                           "inputPhone",
                                           "inputEmail"};
  for (const std::string& key : inputs) {
    platform::Widget* field = KeyedWidget(key);
    ASSERT_TRUE(field && field->input && field->input->placeholder) << key;
    // Each field gets a content of its own, so contents swapped between fields would be noticed as
    // well as lost ones.
    field->input->text = "typed into " + key;
  }
  language->buttonPapiamento();
  const auto& keys = app::RawTexts(Language::Papiamentu);
  const auto texts = app::Texts(Language::Papiamentu, host->Settings());
  for (const std::string& key : inputs) {
    platform::Widget* field = KeyedWidget(key);
    EXPECT_EQ(field->input->text, "typed into " + key);
    // Finds the key's position in the raw table to pick the filled-in text at the same index. The
    // search has no end check, so every key listed above must be in the table.
    std::size_t i = 0;
    while (keys[i].key != key) ++i;
    EXPECT_EQ(field->input->placeholder->label->text, texts[i]) << key;
  }
}

TEST_F(LanguagePassTest, ASecondPassChangesNothingAndSwitchingBackRestoresEveryScreen) {
  Launch();
  language->buttonEnglish();
  Snapshot english = TakeSnapshot();
  language->buttonEnglish();
  // Running the same language again must leave every node as it was, so a pass may not append to
  // or build on the text already shown.
  EXPECT_EQ(TakeSnapshot(), english);

  language->buttonPapiamento();
  Snapshot papiamentu = TakeSnapshot();
  language->buttonPapiamento();
  EXPECT_EQ(TakeSnapshot(), papiamentu);
  EXPECT_EQ(app::ModulesScript::language, "Papiamentu");

  // Only keyed labels differ between the languages.
  std::set<std::string> keyed;
  // Uses the label's path, which for an input field is its placeholder and not the field, because
  // that is where the snapshots differ.
  for (const auto& entry : app::RawTexts(Language::English)) keyed.insert(LabelOf(entry.key)->Path());
  int differing = 0;
  for (const auto& [path, shown] : english) {
    if (papiamentu.at(path) == shown) continue;
    ++differing;
    EXPECT_TRUE(keyed.contains(path)) << path;
  }
  // Every keyed label differs except the ten texts that are equal in both languages, listed in the
  // test that compares them. A new key raises the total by itself; a new shared text means raising
  // the 10.
  EXPECT_EQ(differing, static_cast<int>(app::kKeyedTextCount) - 10);

  language->buttonEnglish();
  // Compared with the first English snapshot, so any trace that the Papiamentu pass left on a
  // label or in a field would fail here.
  EXPECT_EQ(TakeSnapshot(), english);
}

// A keyed reference that points at a node without a label cannot load.
TEST_F(LanguagePassTest, AKeyWiredToANodeWithoutALabelIsALayoutError) {
  // Edits the shipped layout in memory and points one key at a panel. If the loops matched no
  // component, the layout would stay valid, load, and end in the failure below.
  nlohmann::json layout = ShippedLayout();
  for (auto& node : layout["root"]["children"]) {
    if (node["name"] != "App") continue;
    for (auto& component : node["components"]) {
      if (component["type"] == "LanguageScript")
        component["fields"]["loginTitle"] = "LoginScreen/loginScreen_1";
    }
  }
  try {
    // Names the base class because the fixture's own Launch takes no options.
    AppFixture::Launch(WithLayout(layout, dataDir, "broken.layout.json"));
    FAIL() << "the layout loaded";
  } catch (const platform::LayoutError& error) {
    // The error must name the field, so that whoever edits the layout can find the wrong
    // reference.
    EXPECT_NE(std::string(error.what()).find("loginTitle"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace kivora::testing
