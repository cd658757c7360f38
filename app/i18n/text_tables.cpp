// Index of this file:
// [SECTION] The tables of both languages
// [SECTION] Build-time checks
// [SECTION] Placeholders and lookup

#include "app/i18n/text_tables.hpp"

#include <string>

#include "app/config/deployment_settings.hpp"

namespace kivora::app {

namespace {

// [SECTION] The tables of both languages
//
// Short quoted texts are exact, including their blanks and line feeds; the long paragraphs are
// the laboratory's own copy. Placeholders: {labPhone}, {streetAddress}, {website}, {codeSender},
// {itPhone}, {privacyEnglish}, {privacyPapiamentu}.

constexpr TextTable kEnglish = {{
    {"startWelcomeTitle", "Welcome"},
    {"startButtonResgister", "REGISTER"},
    {"startButtonLogin", "LOGIN"},
    {"loginTitle", "Already registered?"},
    {"loginContent",
     "If you are already registered please fill in your email & press send. You will receive a code by "
     "mail, for the next screen."},
    {"loginPlaceholderEmail", "EMAIL"},
    {"loginButtonSend", "SEND"},
    {"loginSignInAgain", "You have been signed out. Please sign in again with your email."},
    {"loginCheckTitle", "Check your mail!"},
    {"loginCheckContent", "Please fill in the code that you received by email from {codeSender}"},
    {"loginCheckPlaceholderCode", "CODE"},
    {"loginCheckButtonSend", "SEND"},
    {"loginWrongTitle", "Wrong code?"},
    {"loginWrongContent",
     "Go back to the login screen and fill in your email again. We will send you a new code."},
    {"registerTitle",
     "Register here \n"
     "to use the Kivora"},
    {"inputFirstName", "FIRST NAME"},
    {"inputLastName", "LAST NAME"},
    {"nextButton", "NEXT"},
    {"fillTitle", "Fill in your phone number & email address"},
    {"inputPhone", "PHONE NUMBER"},
    {"inputEmail", "EMAIL ADDRESS"},
    {"registerTextButton", "REGISTER>"},
    {"privacyTitle", "Privacy Policy"},
    {"notAgreeTextButton", "NOT AGREE"},
    {"agreeTextButton", "AGREE"},
    {"yourTitle", "You are now registered"},
    {"yourContent",
     "Thank you for downloading the Kivora and registering your phone.\n"
     "You can change your profile in the menu of the app at any time.\n"
     "If you have any questions, please call our IT department at {itPhone}.\n"
     "We will gladly assist you!"},
    {"buttonMenu", "TO MENU"},
    {"menuTitles[0]", "TO MY TEST RESULTS"},
    {"menuTitlesIpad[0]", "TO MY TEST RESULTS"},
    {"menuTitles[1]", "OUR LOCATIONS"},
    {"menuTitlesIpad[1]", "OUR LOCATIONS"},
    {"menuTitles[2]", "MOBILE LAB SERVICE"},
    {"menuTitlesIpad[2]", "MOBILE LAB SERVICE"},
    {"menuTitles[3]", "BOTIKA NA WARDA"},
    {"menuTitlesIpad[3]", "BOTIKA NA WARDA"},
    {"menuTitles[4]", "PRE-VISIT INFO"},
    {"menuTitlesIpad[4]", "PRE-VISIT INFO"},
    {"menuTitles[5]", "ORVANTA"},
    {"menuTitlesIpad[5]", "ORVANTA"},
    {"testTitle", "To see your test results you have to login"},
    {"testContent",
     "\n"
     "\n"
     "To do so, you first have to be registered at our main office at {streetAddress}. You do not need "
     "an appointment for this."},
    {"testButtonPatient", "PATIENT PORTAL"},
    {"mobileTitle", "Mobile lab service"},
    {"mobileSubtitle", "Testing on location"},
    {"mobileText1",
     "Are you unable to come to one of our locations? Then a nurse of our mobile lab service takes your "
     "blood samples at your home or at the nursing home where you live. The same service also does "
     "corporate testing at companies.\n"},
    {"mobileQuestion1", "Do you need to make an appointment?"},
    {"mobileResponse1",
     "Yes. Appointments for the mobile lab service are made in advance. Call us at {labPhone} or use "
     "the button below to make an appointment."},
    {"mobileQuestion2", "Which documents do you need to bring with you?"},
    {"mobileResponse2",
     "Bring your physician's lab order form, a valid ID and your medical insurance papers. We accept "
     "all lab order forms, including those of other laboratories and of medical professionals abroad."},
    {"mobileQuestion3", "What does corporate testing involve?"},
    {"mobileResponse3",
     "An employer gains a great deal from healthy staff. With our preventive health check we help "
     "companies keep their employees in good health. When a company suspects substance abuse, we also "
     "carry out screenings for drugs and alcohol."},
    {"mobileText2",
     "Are you interested in corporate testing?\n"
     "Call us at {labPhone} or visit our website {website} for more information."},
    {"mobileButtonAppoinment", "MAKE AN APPOINTMENT"},
    {"visitTitle", "Pre-visit information"},
    {"visitSubtitle", "Preparing for your lab visit?"},
    {"visitText1",
     "The questions below help you prepare for a pleasant and efficient visit to our laboratory. For "
     "quick information, call us at {labPhone}."},
    {"visitQuestion1", "Do I need a specific Orvanta test form?"},
    {"visitResponse1",
     "No. We accept all lab order forms, including those of other laboratories and of medical professionals abroad."},
    {"visitQuestion2", "Do I have to make an appointment? "},
    {"visitResponse2",
     "You do not need an appointment for blood tests or for handing in urine or stool samples. All "
     "other tests, and the mobile lab service, need an appointment in advance: call us at {labPhone}."},
    {"visitQuestion3", "Which test do I need?"},
    {"visitResponse3",
     "Your physician fills in the tests you need on the lab order form. Regular tests are done on "
     "blood, urine or stool. For advanced tests we may also examine semen or other body material, such as DNA."},
    {"visitQuestion4", "What do I bring along? "},
    {"visitResponse4",
     "Bring your lab order form, a valid ID and your insurance papers. When urine, stool or semen is to "
     "be examined, bring the sample itself as well."},
    {"visitQuestion5", "How do I hand in my sample? "},
    {"visitResponse5",
     "Please hand in your samples in sterile, leak-proof containers. We can provide these containers for you."},
    {"visitQuestion6", "How does blood drawing work?"},
    {"visitResponse6",
     "An authorised nurse draws your blood into tubes. The colour of each tube's cap shows which "
     "analysis is needed. The labels with your data on the tubes are verified several times."},
    {"visitQuestion7", "What about my privacy? "},
    {"visitResponse7",
     "Your privacy is protected at every step. Our laboratory is ISO-accredited and follows certified "
     "international guidelines, so our testing methods and privacy policies are 100% safe."},
    {"visitQuestion8", "Do I need to fast before my lab test?"},
    {"visitResponse8",
     "Some tests require fasting, as your physician marks on the form. Then do not eat or drink "
     "anything for up to 8 hours before your visit or before collecting your urine. This is needed for "
     "accurate results. Drinking water is allowed."},
    {"visitQuestion9", "Can I continue taking my medication while I’m fasting? "},
    {"visitResponse9",
     "Yes. You may take your usual medication before a test, unless your doctor tells you otherwise."},
    {"visitQuestion10", "How do I receive my test results? "},
    {"visitResponse10",
     "Your results go directly to the physician who ordered the tests, and we ask your physician to "
     "contact you. You can also see your results online in the secured patient portal on our website or "
     "in this app. Please discuss your results with your physician."},
    {"visitQuestion11", "I’m afraid of needles…"},
    {"visitResponse11",
     "You are not alone, and there is no need to worry. Tell our nurses about your fear. A breathing "
     "exercise can help: inhale deeply for 3 seconds, then exhale completely. Or look away and think of "
     "happy things. The drawing is quick and done professionally."},
    {"emergencyTitle", "Press the number you need"},
    {"emergencyPhones[0]", "Police"},
    {"emergencyPhones[1]", "Ambulance"},
    {"emergencyPhones[2]", "Fire brigade"},
    {"emergencyPhones[3]", "Hospital"},
    {"emergencyPhones[4]", "Coastguard"},
    {"emergencyPhones[5]", "Roadservice"},
    {"pleaseText", "Please try to stay calm!"},
    {"generalTitle", "General information"},
    {"generalSubtitle1", "Need information quickly?"},
    {"generalContent1", "Give us a call: {labPhone}"},
    {"generalSubtitle2", "5 locations on the island"},
    {"generalContent2",
     "Orvanta is an innovative medical laboratory that has offered high-quality research since 2001. "
     "With our locations on the island and our mobile lab service, we are within easy reach of everyone "
     "on the island."},
    {"generalSubtitle3", "Regular and advanced testing"},
    {"generalContent3",
     "We offer a large number of regular and advanced tests at any of our locations or through our "
     "mobile lab service, with advanced methods such as DNA research, fertility research, allergy "
     "testing and capillary electrophoresis.\n"
     "\n"
     "We carry out tests at the request of medical professionals, companies and private customers. For "
     "companies we offer preventive checks, drug and alcohol screenings and medical examinations.\n"
     "\n"
     "Individuals may also request tests themselves, for example DNA research. Medical insurance does "
     "not cover these tests."},
    {"generalSubtitle4", "International ISO accreditation"},
    {"generalContent4",
     "Orvanta is accredited for consistent quality policies in service, management, operational "
     "procedures, the technical and analytical competence of our staff, innovation and customer care. "
     "We achieved this accreditation through internationally recognised quality standards."},
    {"generalSubtitle5", "Innovation"},
    {"generalContent5",
     "Orvanta is a socially responsible laboratory that contributes to a healthy island. Through "
     "continuous innovation we keep our service optimal within the health-care sector."},
    {"generalSubtitle6", "25 years of Orvanta"},
    {"generalContent6",
     "This year Orvanta celebrated its 25th anniversary, thanks to the trust of our clients and "
     "partners. Masha danki!\n"
     "\n"
     "Visit our website {website} to learn more about Orvanta."},
    {"generalPrivacyEntry", "Privacy Policy"},
    {"messagesTitle", "My inbox"},
    {"messagesTitleFav", "My favourites"},
    {"messagesViewFav", "View my favourites"},
    {"messagesButtonAddFav", "Save"},
    {"messagesButtonDel", "Delete"},
    {"messagesButtonDelFav", "Remove"},
    {"messageAdvisory",
     "If you don’t save a message in My favourites it wil be deleted automatically after one month."},
    {"messageAdvisoryFav", "There is a max of 6 saved messages in My favourites."},
    {"messagesPopupAddFav", "You saved this message to my favourites"},
    {"messagesPopupDel",
     "You are deleting this\n"
     "message, are you sure?"},
    {"messagesPopupBtnYes", "yes"},
    {"messagesPopupBtnNo", "no"},
    {"messagesTitleViewFav", "My message"},
    {"messagesTitleViewMess", "My message"},
    {"profileTitle1", "Profile"},
    {"profileTitle2", "Edit Profile"},
    {"profileAddPhoto", "Add a photo"},
    {"profileChange", "Change your profile"},
    {"profileAdvisory", "You can not change this without installing the Kivora again."},
    {"profileButtonSave", "SAVE"},
    {"profilePrivacy",
     "If you want to read our Privacy Policy for this Kivora, please go to this link on our website:"},
    {"profilePrivacyLink", "{privacyEnglish}"},
    {"profileLogOut", "Log out"},
    {"footTitles[0]", "MENU"},
    {"footTitles[1]", "MESSAGES"},
    {"footTitles[2]", "EMERGENCY"},
    {"footTitles[3]", "PROFILE"},
}};

// Entries must stand in the same order as in the English table: the widget slots are built from
// the English keys, and these texts are then written by position. Only the keys have to match. The
// placeholders may sit elsewhere, as {website} does: it closes generalContent6 in English but
// generalContent5 here. A new text therefore needs an entry at the same place in both tables.
constexpr TextTable kPapiamentu = {{
    {"startWelcomeTitle", "Bon bini"},
    {"startButtonResgister", "REGISTRÁ"},
    {"startButtonLogin", "LOGIN"},
    {"loginTitle", "Bo a registrá kaba?"},
    {"loginContent",
     "Si bo a registrá kaba, por fabor yena bo email i manda esaki. Lo bo risibí un kódigo via email, "
     "pa e siguiente pantaya"},
    {"loginPlaceholderEmail", "EMAIL"},
    {"loginButtonSend", "MANDA"},
    {"loginSignInAgain", "Bo sesion a terminá. Por fabor drenta atrobe ku bo email."},
    {"loginCheckTitle", "Por fabor kontrolá bo mail!"},
    {"loginCheckContent", "Por fabor yena e kódigo ku bo a risibí via email di {codeSender} "},
    {"loginCheckPlaceholderCode", "KÓDIGO"},
    {"loginCheckButtonSend", "MANDA"},
    {"loginWrongTitle", "Kódigo inkorekto?"},
    {"loginWrongContent",
     "Por fabor bai bèk na e pantaya di login i yena bo email di nobo. Nos ta manda un kódigo nobo pa bo."},
    {"registerTitle",
     "Registrá akí \n"
     "pa usa e Kivora"},
    {"inputFirstName", "NOMBER"},
    {"inputLastName", "FAM"},
    {"nextButton", "SIGUIENTE"},
    {"fillTitle", "Yena bo number di telefon & email adrès"},
    {"inputPhone", "NUMBER DI TELEFON"},
    {"inputEmail", "EMAIL ADRES"},
    {"registerTextButton", "REGISTRA>"},
    {"privacyTitle", "Normanan di Privasidat"},
    {"notAgreeTextButton", "NO DI AKUERDO"},
    {"agreeTextButton", "DI AKUERDO"},
    {"yourTitle", "Bo ta registrá awor"},
    {"yourContent",
     "\n"
     "Danki pa baha e Kivora i registrá bo telefon.\n"
     "Bo por kambia bo profil na kualke momento den e menu di e app.\n"
     "Si bo tin kualke pregunta, por fabor yama nos departamento di IT na {itPhone}.\n"
     "Nos ta kontentu di por asistí bo!"},
    {"buttonMenu", "NA MENU"},
    {"menuTitles[0]", "MI RESULTADONAN DI TEST"},
    {"menuTitlesIpad[0]", "MI RESULTADONAN DI TEST"},
    {"menuTitles[1]", "NOS SITIONAN"},
    {"menuTitlesIpad[1]", "NOS SITIONAN"},
    {"menuTitles[2]", "SERVISIO MOBIL DI LAB"},
    {"menuTitlesIpad[2]", "SERVISIO MOBIL DI LAB"},
    {"menuTitles[3]", "BOTIKA NA WARDA"},
    {"menuTitlesIpad[3]", "BOTIKA NA WARDA"},
    {"menuTitles[4]", "INFO PREVIO DI BISHITA"},
    {"menuTitlesIpad[4]", "INFO PREVIO DI BISHITA"},
    {"menuTitles[5]", "ORVANTA"},
    {"menuTitlesIpad[5]", "ORVANTA"},
    {"testTitle", "Si bo ke mira bo resultadonan bo mester log in promé"},
    {"testContent",
     "Pa esaki bo mester ta registrá promé na nos ofisina prinsipal na {streetAddress}. Bo no mester "
     "traha sita pa esaki."},
    {"testButtonPatient", "PORTAL PA PASHÈNT"},
    {"mobileTitle", "Laboratorio Móbil"},
    {"mobileSubtitle", "Tèst na lokalidat"},
    {"mobileText1",
     "Bo no por bini na un di nos lokalidatnan? Anto un enfermera di nos servisio móbil ta kue bo "
     "mònster di sanger na bo kas òf na e kas di kuido kaminda bo ta biba. E mesun servisio ta hasi "
     "tèst empresario tambe na kompanianan."},
    {"mobileQuestion1", "Bo mester traha un afsprak?"},
    {"mobileResponse1",
     "Sí. Sita pa e servisio móbil ta wòrdu traha di antemano. Yama nos na {labPhone} òf usa e boton "
     "aki bou pa traha un sita."},
    {"mobileQuestion2", "Kua dokumento bo mester tin huntu ku bo?"},
    {"mobileResponse2",
     "Trese e formulario di laboratorio di bo dòkter, un identifikashon válido i bo papelnan di seguro "
     "médiko. Nos ta aseptá tur formulario di laboratorio, tambe esnan di otro laboratorio i di "
     "profeshonalnan médiko na eksterior."},
    {"mobileQuestion3", "Kiko tèst empresario ta konsistí di dje?"},
    {"mobileResponse3",
     "Un dunadó di trabou ta benefisiá hopi di personal salú. Ku nos chèk preventivo di salú nos ta "
     "yuda kompanianan tene nan empleadonan salú. Ora un kompania sospechá abuso di sustansia, nos ta "
     "hasi tambe screening riba droga i alkohòl."},
    {"mobileText2",
     "Bo ta interesá den tèst empresario?\n"
     "Yama nos na {labPhone} òf bishitá nos websait {website} pa mas informashon."},
    {"mobileButtonAppoinment", "TRAHA UN SITA"},
    {"visitTitle", "Info previo bishita"},
    {"visitSubtitle", "Preparando pa bo bishita na laboratorio?"},
    {"visitText1",
     "E preguntanan aki bou ta yuda bo prepará pa un bishita agradabel i efisiente na nos laboratorio. "
     "Pa informashon rápido, yama nos na {labPhone}.\n"
     "\n"
     "Formulario di test spesifiko di Orvanta\n"
     "Nò. Nos ta aseptá tur formulario di laboratorio, tambe esnan di otro laboratorio i di "
     "profeshonalnan médiko na eksterior."},
    {"visitQuestion1", "Mi mester un formulario di test spesifiko di Orvanta?"},
    {"visitResponse1",
     "Nò. Nos ta aseptá tur formulario di laboratorio, tambe esnan di otro laboratorio i di "
     "profeshonalnan médiko na eksterior."},
    {"visitQuestion2", "Mi tin ku traha afsprak? "},
    {"visitResponse2",
     "Bo no mester di sita pa tèst di sanger òf pa entregá mònster di orina òf di ekskremento. Pa tur "
     "otro tèst, i pa e servisio móbil, bo mester traha sita di antemano: yama nos na {labPhone}."},
    {"visitQuestion3", "Kua tèst mi mester di hasi? "},
    {"visitResponse3",
     "Bo dòkter ta yena e tèstnan ku bo mester riba e formulario di laboratorio. Tèstnan regular ta "
     "wòrdu hasi riba sanger, orina òf ekskremento. Pa tèstnan avansá nos por eksaminá tambe semen òf "
     "otro material di kurpa, manera DNA."},
    {"visitQuestion4", "Kiko mi mester bini kuné? "},
    {"visitResponse4",
     "Trese bo formulario di laboratorio, un identifikashon válido i bo papelnan di seguro. Ora nos "
     "mester eksaminá orina, ekskremento òf semen, trese e mònster mes tambe."},
    {"visitQuestion5", "Kon mi ta entregá mi mònster? "},
    {"visitResponse5",
     "Por fabor entregá bo mònsternan den kontenedor steril ku no ta lek. Nos por duna bo e kontenedornan aki."},
    {"visitQuestion6", "Kon ta kue sanger?"},
    {"visitResponse6",
     "Un enfermera outorisá ta kue bo sanger den tubo. E koló di e tapa di kada tubo ta mustra kua "
     "análisis mester hasi. E etiketnan ku bo datonan riba e tubonan ta wòrdu verifiká vários biaha."},
    {"visitQuestion7", "Kon ta pará ku mi privasidat? "},
    {"visitResponse7",
     "Bo privasidat ta protehá den kada paso. Nos laboratorio ta akreditá pa ISO i ta sigui guianan "
     "internashonal sertifiká, p'esei nos métodonan di tèst i nos normanan di privasidat ta 100% sigur."},
    {"visitQuestion8", "Mi mester bai tèst na yuna? "},
    {"visitResponse8",
     "Algun tèst ta pidi yuna, manera bo dòkter ta marka riba e formulario. Den e kaso ei, no kome ni "
     "bebe nada te 8 ora promé ku bo bishita òf promé ku bo rekohé bo orina. Esaki ta nesesario pa "
     "resultado eksakto. Bo por bebe awa."},
    {"visitQuestion9", "Mi por sigui bebe mi remedinan durante yuna? "},
    {"visitResponse9",
     "Sí. Bo por bebe bo remedinan di kustumber promé ku un tèst, ménos ku bo dòkter bisa bo otro kos."},
    {"visitQuestion10", "Kon mi ta risibí resultado di mi tèstnan? "},
    {"visitResponse10",
     "Bo resultadonan ta bai direktamente na e dòkter ku a pidi e tèstnan, i nos ta pidi bo dòkter pa "
     "tuma kontakto ku bo. Bo por mira bo resultadonan tambe online den e portal sigur pa pashènt riba "
     "nos websait òf den e app aki. Por fabor papia ku bo dòkter tokante bo resultadonan."},
    {"visitQuestion11", "Mi tin miedu di angua... "},
    {"visitResponse11",
     "Bo no ta bo so, i no tin nodi di preokupá. Kompartí bo miedu ku nos enfermeranan. Un ehersisio di "
     "hala rosea por yuda: hala rosea profundo pa 3 sekonde, despues laga e rosea sali kompletamente. "
     "Òf wak un otro banda i pensa riba kosnan alegre. E kuementu di sanger ta lihé i profeshonal."},
    {"emergencyTitle", "Primi e number ku bo mester"},
    {"emergencyPhones[0]", "Polis"},
    {"emergencyPhones[1]", "Ambulans"},
    {"emergencyPhones[2]", "Brandwer"},
    {"emergencyPhones[3]", "Hospital"},
    {"emergencyPhones[4]", "Warda kosta"},
    {"emergencyPhones[5]", "Servisio mobíl"},
    {"pleaseText", "Por fabor purba di keda trankil!"},
    {"generalTitle", "Informashon General"},
    {"generalSubtitle1", "Bo mester informashon mesora?"},
    {"generalContent1", "Yama nos: {labPhone}"},
    {"generalSubtitle2", "5 lokalidat riba e isla"},
    {"generalContent2",
     "Orvanta ta un laboratorio médiko inovativo ku ta ofresé investigashon di alta kalidat desde 2001. "
     "Ku nos lokalidatnan riba e isla i nos servisio móbil, nos ta na alkanse di tur hende riba e isla."},
    {"generalSubtitle3", "Tèst regular i avansá"},
    {"generalContent3",
     "Nos ta ofresé un kantidat grandi di tèst regular i avansá na kualke di nos lokalidatnan òf via "
     "nos servisio móbil, ku métodonan avansá manera investigashon di DNA, investigashon di fertilidat, "
     "tèst di alergia i elektroforesis kapilar.\n"
     "\n"
     "Nos ta hasi tèst na petishon di profeshonalnan médiko, kompanianan i klientenan privá. Pa "
     "kompanianan nos ta ofresé chèk preventivo, screening di droga i alkohòl i eksaminashon médiko."},
    {"generalSubtitle4", "Akreditashon internashonal di ISO"},
    {"generalContent4",
     "Orvanta ta akreditá pa un maneho di kalidat konsistente den servisio, gerensia, prosedimentunan "
     "operashonal, kompetensia téchniko i analítiko di nos personal, inovashon i atenshon na kliente. "
     "Nos a logra e akreditashon aki ku estandarnan di kalidat rekonosí internashonalmente."},
    {"generalSubtitle5", "Inovashon"},
    {"generalContent5",
     "Orvanta ta un laboratorio sosialmente responsabel ku ta kontribuí na un isla salú. Ku inovashon "
     "kontinuo nos ta tene nos servisio óptimo den e sektor di kuido di salú.\n"
     "\n"
     "Bishitá nos websait {website} pa sa mas tokante Orvanta."},
    {"generalSubtitle6", "25 aña di Orvanta"},
    {"generalContent6",
     "Aña aki Orvanta a selebrá su di 25 aniversario, danki na e konfiansa di nos klientenan i "
     "partnernan. Masha danki!"},
    {"generalPrivacyEntry", "Normanan di Privasidat"},
    {"messagesTitle", "Mi inbox"},
    {"messagesTitleFav", "Mi faboritonan"},
    {"messagesViewFav", "Save den Mi faboritonan"},
    {"messagesButtonAddFav", "Save"},
    {"messagesButtonDel", "Tira afó"},
    {"messagesButtonDelFav", "Kita faborito"},
    {"messageAdvisory",
     "Si akaso bo no warda e mensahe den Mi faboritonan esaki lo disparse outomátikamente despues di un luna."},
    {"messageAdvisoryFav", "Tin un máksimo di 6 mensahe ku por warda den Mi faboritonan."},
    {"messagesPopupAddFav", "Bo a kaba di warda e mensahe akí den mi faboritonan"},
    {"messagesPopupDel",
     "Bo tin sigur bo ke tira\n"
     "e mensahe aki afó?"},
    {"messagesPopupBtnYes", "si"},
    {"messagesPopupBtnNo", "no"},
    {"messagesTitleViewFav", "Mi mensahe"},
    {"messagesTitleViewMess", "Mi mensahe"},
    {"profileTitle1", "Profil"},
    {"profileTitle2", "Kambia bo profil"},
    {"profileAddPhoto", "Pone un potrèt"},
    {"profileChange", "Kambia bo profil"},
    {"profileAdvisory", "Bo no por kambia esaki sin instalá e Kivora atrobe."},
    {"profileButtonSave", "WARDA"},
    {"profilePrivacy",
     "Pa lesa e Normanan di Privasidat di Kivora, por fabor bishitá e link aki riba nos websait:"},
    {"profilePrivacyLink", "{privacyPapiamentu}"},
    {"profileLogOut", "Sali"},
    {"footTitles[0]", "MENU"},
    {"footTitles[1]", "MENSAHENAN"},
    {"footTitles[2]", "EMERGENSIA"},
    {"footTitles[3]", "PROFIL"},
}};

// [SECTION] Build-time checks
//
// A table that misses an entry, spells a key differently from the other language, or names an
// unknown placeholder does not compile: the pass must never show an empty or half-made label.

constexpr std::array<std::string_view, 7> kPlaceholders = {
    "labPhone", "streetAddress", "website", "codeSender", "itPhone", "privacyEnglish", "privacyPapiamentu"};

// Accepts a text when each "{" opens a name from kPlaceholders that is closed by "}". A text
// without braces passes, and so does a lone "}", which Complete copies like any other character.
// An empty pair "{}" fails, since no listed name is empty. Names are compared exactly, so a
// different capital letter is enough to stop the build.
constexpr bool PlaceholdersKnown(std::string_view text) {
  // The search goes on one character after the last brace, not after the closing one. That finds
  // nothing extra, because a name that passed the test below holds no brace of its own.
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    // Searching from the opening brace keeps a "}" that stands earlier in the text from being
    // taken as the end of this placeholder.
    std::size_t close = text.find('}', open);
    // An unclosed brace has to fail here, because Complete uses the position of "}" without
    // testing whether it was found.
    if (close == std::string_view::npos) return false;
    bool known = false;
    // The name lies strictly between the braces. For "{website}" open is 0 and close is 8, so 7
    // characters from position 1 are compared.
    for (std::string_view name : kPlaceholders)
      known = known || text.substr(open + 1, close - open - 1) == name;
    // One unknown name rejects the whole text. The list is only half of what a new placeholder
    // needs: Complete must get a branch for it too. A name added to the list alone would pass this
    // check and then be replaced by nothing on screen.
    if (!known) return false;
  }
  return true;
}

// Catches a table with fewer entries than it has room for: the entries left over are
// value-initialized, so their key and text are empty. It judges the raw text, before any setting
// is filled in, and so says nothing about the settings' own values.
constexpr bool EveryEntryFilled(const TextTable& table) {
  for (const KeyedText& entry : table) {
    // Only a length of zero counts as empty; a text made of blanks or line feeds would pass. The
    // key is tested as well because LanguageScript binds a widget under it and names it in its
    // error messages.
    if (entry.key.empty() || entry.text.empty() || !PlaceholdersKnown(entry.text)) return false;
  }
  return true;
}

// Compares position by position, not as sets, because LanguageScript finds a label by its English
// index and writes the string of either language with that same index. If loginTitle and
// loginContent, at 3 and 4, changed places in one table only, the heading would receive the
// paragraph and the paragraph the heading as soon as that language was chosen.
constexpr bool SameKeys(const TextTable& a, const TextTable& b) {
  // One bound serves both tables, as both parameters have the same table type.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key) return false;
  }
  return true;
}

// A repeated key would take two slots. LanguageScript::Keyed returns the first match only, so the
// second could not be looked up. With a repeated array key both slots would point at one element,
// and each refresh would overwrite the earlier text with the later one.
constexpr bool KeysUnique(const TextTable& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Starting at i + 1 compares each pair once and keeps an entry from being compared with
    // itself. The cost grows with the square of the table size, but it is paid by the build, as
    // the function is used in a static_assert.
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      if (table[i].key == table[j].key) return false;
    }
  }
  return true;
}

// The phone and the tablet main menu show the same captions.
constexpr bool MenuVersionsAgree(const TextTable& table) {
  // The opening bracket belongs to the prefix. It keeps "menuTitlesIpad[0]" from counting as a
  // phone key, since that key has an "I" where the bracket is expected.
  constexpr std::string_view kPhone = "menuTitles[";
  constexpr std::string_view kTablet = "menuTitlesIpad[";
  // Counts the matches found. Without it, a table that had lost its tablet captions would pass,
  // because there would be no pair left to disagree.
  int pairs = 0;
  for (const KeyedText& phone : table) {
    if (!phone.key.starts_with(kPhone)) continue;
    // What remains keeps the closing bracket: "menuTitles[2]" without its 11 leading characters is
    // "2]". The tablet key is cut the same way below, so the two remainders can be compared as
    // they are, without parsing a number.
    std::string_view index = phone.key.substr(kPhone.size());
    // The whole table is searched for the partner, so the two versions of a caption need not stand
    // next to each other.
    for (const KeyedText& tablet : table) {
      // The prefix test must come first. Taking substr at 15 of a shorter key such as
      // "loginTitle", which has 10 characters, would throw, and a throw while a constant is
      // evaluated stops the build. The && skips that call for keys that do not have the prefix.
      if (tablet.key.starts_with(kTablet) && tablet.key.substr(kTablet.size()) == index) {
        // Raw texts are compared, placeholders included. Equal raw texts also stay equal once
        // Complete has filled them from the same settings.
        if (tablet.text != phone.text) return false;
        ++pairs;
      }
    }
  }
  // Six is the size of menuTitles and menuTitlesIpad in LanguageScript. One missing tablet caption
  // leaves 5 pairs and fails, and a seventh pair fails as well. A longer menu therefore needs a
  // new number here, larger arrays there and new keys in both tables.
  return pairs == 6;
}

// Complete relies on this check and the next one: it looks for neither an unclosed brace nor an
// unknown name when it runs.
static_assert(EveryEntryFilled(kEnglish), "an English text is missing or names an unknown placeholder");
// Tested separately from English, since each translation has placeholders of its own and SameKeys
// does not look at the texts.
static_assert(EveryEntryFilled(kPapiamentu), "a Papiamentu text is missing or names an unknown placeholder");
// This is what allows the rest of the code to take its keys from the English table alone and still
// use its positions for Papiamentu.
static_assert(SameKeys(kEnglish, kPapiamentu), "both languages list the same keys in the same order");
// English is enough here: the check above has already shown that the other table lists the same
// keys.
static_assert(KeysUnique(kEnglish), "a key is listed twice");
// Both tables are needed this time, because the check is about captions, not keys. It compares the
// two menus within one language and never one language with the other.
static_assert(MenuVersionsAgree(kEnglish) && MenuVersionsAgree(kPapiamentu),
              "menu captions differ between versions");

// [SECTION] Placeholders and lookup

// The web address as a reader sees it in a sentence: no scheme, no final "/".
std::string WebsiteForText(std::string address) {
  for (std::string_view scheme : {"https://", "http://"}) {
    // Removes the scheme together with its two slashes, 8 characters for the first and 7 for the
    // second. An address without a scheme is left as it is.
    if (address.starts_with(scheme)) address.erase(0, scheme.size());
  }
  while (!address.empty() && address.back() == '/') address.pop_back();
  // Can be empty, when the address holds nothing beyond a scheme and slashes; the sentence around
  // it then shows a gap.
  return address;
}

// Builds a new string by copying the plain stretches of the text and putting a setting in place of
// each placeholder. Inserted values are not searched again, so a brace inside a setting appears as
// it is. The text must have passed PlaceholdersKnown, as the entries of both tables have by the
// time the program is built.
std::string Complete(std::string_view text, const DeploymentSettings& settings) {
  std::string out;
  // The first character not copied yet. Everything before it is already in the result, either as
  // it stood or replaced by a setting.
  std::size_t at = 0;
  // Each new search starts at the position the body has just set, right behind the last closing
  // brace, so no placeholder is handled twice.
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', at)) {
    // Not tested for "not found", which the build-time checks rule out for table texts. With an
    // unclosed brace, close + 1 would wrap to 0, and the loop would start again at the beginning
    // without end while the result kept growing.
    std::size_t close = text.find('}', open);
    // Copies the plain stretch before the placeholder. Its length is 0 when the text begins with
    // one, as the text of profilePrivacyLink does, and append then adds nothing.
    out.append(text.substr(at, open - at));
    std::string_view name = text.substr(open + 1, close - open - 1);
    // The names differ from one another, so at most one of these tests applies to a placeholder.
    // The branches must cover the names in kPlaceholders, and nothing in the build compares the
    // two lists. A setting that is empty is inserted as such: without a phone number, "Give us a
    // call: {labPhone}" ends after the colon and the blank.
    if (name == "labPhone") out += settings.labPhone;
    if (name == "streetAddress") out += settings.streetAddress;
    // The one value that is reshaped, because it is read in the middle of a sentence; the other
    // settings go in exactly as they are stored.
    if (name == "website") out += WebsiteForText(settings.website);
    if (name == "codeSender") out += settings.codeSender;
    if (name == "itPhone") out += settings.itPhone;
    // Inserted whole, scheme and final slash included. Each language has its own privacy page: the
    // English table names this one in profilePrivacyLink, and the Papiamentu table names the next
    // one under the same key.
    if (name == "privacyEnglish") out += settings.privacyEnglish;
    if (name == "privacyPapiamentu") out += settings.privacyPapiamentu;
    // Moves past the closing brace. In "Give us a call: {labPhone}" the braces are at 16 and 25,
    // so copying goes on at 26, which is the length of the text, and the next search finds
    // nothing.
    at = close + 1;
  }
  // Adds what follows the last placeholder, or the whole text when there was none. A start equal
  // to the length is allowed for substr and gives an empty piece. Trailing blanks survive, such as
  // the one after {codeSender} in the Papiamentu loginCheckContent.
  out.append(text.substr(at));
  return out;
}

}  // namespace

// Matches the code exactly, with no trimming and no folding of case, so the stored code has to be
// one of the two constants that the language buttons assign.
std::optional<Language> LanguageOfCode(std::string_view code) {
  if (code == kEnglishCode) return Language::English;
  if (code == kPapiamentuCode) return Language::Papiamentu;
  // No language is assumed for an unknown code, and callers have to handle the empty result. A
  // default returned here would make RefreshLanguage rewrite labels that it now leaves alone.
  return std::nullopt;
}

// Returns the table itself, with placeholders still unfilled, which suits callers that need the
// keys. The tables last as long as the program, so the reference and any view taken from a key
// stay valid.
const TextTable& RawTexts(Language language) {
  // Whatever is not English gets the Papiamentu table. A third language would need its own branch
  // here, or it would show Papiamentu texts without any error.
  return language == Language::English ? kEnglish : kPapiamentu;
}

// Completes every text of one language and keeps the table's order, so an index means the same key
// in the table and in the result. The strings are copies: a setting changed afterwards does not
// reach them. LanguageScript calls this once per language when it is constructed, and switching
// the language later only copies finished strings.
std::array<std::string, kKeyedTextCount> Texts(Language language, const DeploymentSettings& settings) {
  const TextTable& table = RawTexts(language);
  std::array<std::string, kKeyedTextCount> texts;
  // The loop runs to the table's size while the result is sized by kKeyedTextCount. The two must
  // agree: a longer table would write past the end, as operator[] checks no range, and a shorter
  // one would leave empty strings that blank their labels.
  for (std::size_t i = 0; i < table.size(); ++i) texts[i] = Complete(table[i].text, settings);
  return texts;
}

}  // namespace kivora::app
