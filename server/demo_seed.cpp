/*
 * Fills an empty store with everything a demonstration needs: messages with drawn pictures in two
 * languages, pharmacies on duty for three months, the text pages, the menu picture and one patient
 * account. The fixed texts are the tables at the top; the duty weeks are computed from the current
 * date. The command first refuses a store that already has accounts or messages, then writes step
 * by step and prints what it made. The account comes last because its favourite needs the id of a
 * message stored earlier.
 */
#include "server/command_line.hpp"
#include "server/commands.hpp"
#include "server/demo_pictures.hpp"
#include "server/picture_cache.hpp"
#include "server/picture_names.hpp"
#include "server/storage/storage_factory.hpp"
#include "server/wire_format.hpp"

#include <ctime>
#include <iostream>

namespace kivora::server {
namespace {

// Points at string literals, which live as long as the program, so nothing is copied or freed.
struct DemoMessage {
  const char* title;
  const char* text;
};

// Listed oldest first; the inbox shows the newest first.
constexpr DemoMessage kEnglishMessages[] = {
    {"Bring your lab form",
     "Please bring the form from your doctor and a valid ID to every visit. It helps us register "
     "you faster."},
    {"Fasting before a blood test",
     "For glucose and cholesterol tests, do not eat for 10 to 12 hours before your visit. Water is "
     "fine, and keep taking your usual medicines unless your doctor says otherwise."},
    {"Results in the patient portal",
     "Most results are ready within 24 hours. You can read them in the patient portal as soon as "
     "your doctor has them."},
    {"Flu season",
     "Flu cases are rising. Wash your hands often and stay at home when you have a fever. Ask your "
     "doctor whether a flu test is right for you."},
    {"New: home visits for seniors",
     "Patients over 70 can book a home visit by our mobile lab at no extra cost. Call us to make "
     "an appointment."},
    {"Holiday opening hours",
     "During the holidays our main branch opens from 7:00 to 12:00. The mobile lab service does "
     "not run on public holidays."},
};

// Must have as many entries as the English list: the seeding loop takes its count from that list
// and uses the index for both. The entries also match by position, the same notice in each
// language.
constexpr DemoMessage kPapiamentuMessages[] = {
    {"Trese bo formulario di laboratorio",
     "Por fabor trese e formulario di bo dòkter i un identifikashon válido na kada bishita. Esei "
     "ta yuda nos registrá bo mas lihé."},
    {"Yuna promé ku bo tèst di sanger",
     "Pa tèst di glukosa i kolesterol, no kome 10 pa 12 ora promé ku bo bishita. Awa ta bon, i "
     "sigui tuma bo remedinan manera semper, ameno ku bo dòkter bisa otro."},
    {"Resultado den e portal di pashènt",
     "Mayoria resultado ta kla den 24 ora. Bo por lesa nan den e portal di pashènt apenas bo dòkter "
     "tin nan."},
    {"Temporada di grip",
     "Kasonan di grip ta subi. Laba bo mannan hopi biaha i keda kas ora bo tin keintura. Puntra bo "
     "dòkter si un tèst di grip ta bon pa bo."},
    {"Nobo: bishita na kas pa hende grandi",
     "Pashèntnan di mas di 70 aña por reservá un bishita na kas di nos laboratorio móvil sin kosto "
     "ekstra. Yama nos pa hasi un sita."},
    {"Orario di dianan di fiesta",
     "Durante e dianan di fiesta nos sucursal prinsipal ta habri di 7:00 pa 12:00. E servisio di "
     "laboratorio móvil no ta traha riba dianan di fiesta."},
};

// The compiler joins the adjacent literals into one text. Line breaks are bare LF and an empty
// line separates paragraphs, so a space at the end of a literal matters where a sentence runs on.
constexpr const char* kGeneralInfoEnglish =
    "Orvanta Laboratory\n\n"
    "We test blood, urine and other samples for patients of every doctor on the island. Most "
    "results are ready within 24 hours.\n\n"
    "Opening hours: Monday to Friday 6:30 - 17:00, Saturday 7:00 - 12:00.\n"
    "No appointment is needed for blood tests; bring the form from your doctor and a valid ID.\n\n"
    "Our mobile lab visits patients at home who cannot come to us. Call us to book a visit.";

constexpr const char* kGeneralInfoPapiamentu =
    "Laboratorio Orvanta\n\n"
    "Nos ta tèst sanger, urina i otro muestra pa pashèntnan di tur dòkter riba e isla. Mayoria "
    "resultado ta kla den 24 ora.\n\n"
    "Orario: dialuna te diabierne 6:30 - 17:00, diasabra 7:00 - 12:00.\n"
    "No tin mester di sita pa tèst di sanger; trese e formulario di bo dòkter i un identifikashon "
    "válido.\n\n"
    "Nos laboratorio móvil ta bishitá pashèntnan na kas ku no por bin serka nos. Yama nos pa "
    "reservá un bishita.";

constexpr const char* kPrivacyEnglish =
    "Privacy\n\n"
    "This app keeps your name, phone number, e-mail address, blood group, allergies and profile "
    "photo on the laboratory's server so that we can serve you. We never sell or share them.\n\n"
    "Your test results stay in the patient portal; this app does not store them.\n\n"
    "You can change your profile at any time, and ask us to delete your account by e-mail or at "
    "any of our branches.";

constexpr const char* kPrivacyPapiamentu =
    "Privasidat\n\n"
    "E app aki ta warda bo nòmber, number di telefòn, adrès di e-mail, tipo di sanger, alergia i "
    "potrèt di perfil riba e server di laboratorio pa nos por sirbi bo. Nunka nos ta bende ni "
    "parti nan.\n\n"
    "Bo resultadonan di tèst ta keda den e portal di pashènt; e app aki no ta warda nan.\n\n"
    "Bo por kambia bo perfil ki ora ku bo ke, i pidi nos pa kita bo kuenta via e-mail of na "
    "kualke di nos sucursalnan.";

// Holds three of the four fields of a stored pharmacy; PharmaciesOf adds the fourth, the duty
// days.
struct DemoPharmacy {
  const char* name;
  const char* address;
  const char* telephone;
};

// A month uses four neighbouring entries in a circle, so with at least four in the table no
// pharmacy serves twice in the same month.
constexpr DemoPharmacy kPharmacies[] = {
    {"Botika Flamboyan", "Kaya Flamboyan 12", "+599 9 555 0141"},
    {"Botika Brisa di Laman", "Boulevard di Laman 3", "+599 9 555 0152"},
    {"Botika Kunuku", "Kaya Palu di Sia 27", "+599 9 555 0163"},
    {"Botika Seru Grandi", "Kaya Seru Grandi 8", "+599 9 555 0174"},
    {"Botika Orkidea", "Kaya Orkidea 45", "+599 9 555 0185"},
    {"Botika Solito", "Plaza Solito 1", "+599 9 555 0196"},
};

constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// `month` runs from 1 to 12; other values would index outside the table. Years divisible by 100
// are leap years only when 400 divides them too: 1900 has 28 days in February, 2000 has 29.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Four duty weeks a month, the last one running to the month's end.
std::vector<Pharmacy> PharmaciesOf(int year, int month) {
  std::vector<Pharmacy> pharmacies;
  const int last = DaysIn(year, month);
  const int starts[] = {1, 8, 15, 22};
  for (int week = 0; week < 4; ++week) {
    // The starting pharmacy moves on by one each month: January takes entries 1 to 4, February 2
    // to 5, and June wraps round to 0 to 3.
    const auto& demo = kPharmacies[static_cast<std::size_t>(month + week) % std::size(kPharmacies)];
    // The first three weeks have seven days and the fourth takes the rest: 22 to 28 in a common
    // February, 22 to 31 in January, which reads "22 - 31 Jan".
    int from = starts[week], to = week == 3 ? last : starts[week] + 6;
    std::string duty = std::to_string(from) + " - " + std::to_string(to) + " " + kShortMonths[month - 1];
    // The order of the fields counts: the app's pharmacy route sends them by index, with name,
    // address, telephone and duty as 0 to 3.
    pharmacies.push_back(Pharmacy{{demo.name, demo.address, demo.telephone, duty}});
  }
  return pharmacies;
}

}  // namespace

// Returns the exit code: 1 when the store is not empty, 0 when the seeding is done.
int RunSeedDemo(const std::vector<std::string>& args) {
  CommandLine line(args, {"data", "db"});
  std::filesystem::path data = line.Required("data");
  auto storage = OpenStorage(DatabaseSetting(line.Option("db")), data);
  // Runs before the first write, so a refused run changes nothing. Without it, a second run would
  // add the messages again beside the first set.
  if (storage->Accounts().Count() > 0 || !storage->Content().ListMessages("").empty()) {
    std::cerr << "seed-demo: " << data.string()
              << " already holds accounts or messages; seed-demo only fills an empty one\n";
    return 1;
  }

  // Counts on across both languages, 0 to 5 for English and 6 to 11 for Papiamentu, so the twelve
  // pictures all differ.
  int variant = 0;
  std::int64_t firstEnglishId = 0;
  // Inside the pair an array becomes a plain pointer and loses its length, which is why the inner
  // loop asks the English table for its size.
  for (auto [language, messages] :
       {std::pair{"English", kEnglishMessages}, std::pair{"Papiamentu", kPapiamentuMessages}}) {
    for (std::size_t i = 0; i < std::size(kEnglishMessages); ++i) {
      // The returned message carries the id and picture name under which it was stored; the lines
      // below print them.
      auto message = storage->Content().AddMessage(language, SanitizeForMessageMarker(messages[i].title),
                                         SanitizeForMessageMarker(messages[i].text),
                                         MakePicture(DemoMessagePicture(variant++)));
      // Zero means "none yet", so only the first message, an English one, is remembered for the
      // demo user's favourites.
      if (!firstEnglishId) firstEnglishId = message.id;
      std::cout << "message " << message.id << " (" << language << "): " << message.title
                << ", picture Images/Messages/" << message.pictureName << ".jpg\n";
    }
  }

  std::time_t now = std::time(nullptr);
  // `localtime_r` fills this structure instead of a shared static one. The same moment serves the
  // months here and the account's creation date below.
  std::tm local{};
  localtime_r(&now, &local);
  // `tm_year` counts from 1900 and `tm_mon` from 0, while the functions here expect the full year
  // and months from 1.
  int year = local.tm_year + 1900, month = local.tm_mon + 1;
  for (int step = 0; step < 3; ++step) {
    storage->Content().SetPharmacies(year, month, PharmaciesOf(year, month));
    // The 4 is fixed text and matches the four weeks PharmaciesOf builds; change them together.
    std::cout << "pharmacies on duty: " << MonthName(month) << " " << year << " (4)\n";
    // Covers this month and the next two. Starting in November, the steps are 11, 12 and then 1 of
    // the following year, so the year must move with the month.
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }

  // The language names are lookup keys, so they must be spelled as the readers ask for them; the
  // console, for one, falls back to "English".
  storage->Content().SetText(TextPage::GeneralInfo, "English", kGeneralInfoEnglish);
  storage->Content().SetText(TextPage::GeneralInfo, "Papiamentu", kGeneralInfoPapiamentu);
  storage->Content().SetText(TextPage::Privacy, "English", kPrivacyEnglish);
  storage->Content().SetText(TextPage::Privacy, "Papiamentu", kPrivacyPapiamentu);
  std::cout << "general information and privacy texts: English, Papiamentu\n";

  // Stored under a fixed name, unlike the message pictures, whose names come back from AddMessage.
  storage->Pictures().Put(PictureFolder::Menu, kMenuPictureName, MakePicture(DemoMenuPicture()));
  std::cout << "menu picture: Images/Menu/" << kMenuPictureName << ".jpg\n";

  Account demo;
  demo.email = "demo.patient@orvanta.example";
  demo.language = "English";
  demo.firstName = "Demo";
  demo.lastName = "Patient";
  demo.phone = "+599 9 555 0100";
  demo.agree = "Yes";
  // The date takes ten characters and the terminating zero, so 16 bytes are enough.
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  demo.creationDate = today;
  // Create has to come first: the two updates below find the account by its e-mail address. They
  // add the blood group, the allergies and the favourites, which are not set on the new account.
  storage->Accounts().Create(demo);
  storage->Accounts().UpdateProfile(demo.email, ProfileEdit{"English", demo.phone, "O+", "Penicillin"});
  // The list is text with a comma after the id, the last one included: id 1 is stored as "1,".
  storage->Accounts().UpdateIdList(demo.email, IdList::Favorites, std::to_string(firstEnglishId) + ",");
  std::cout << "demo user: " << demo.email << " (sign in with a code; it is mailed to "
            << (data / "outbox").string() << " when the server runs without --smtp)\n";
  return 0;
}

}  // namespace kivora::server
