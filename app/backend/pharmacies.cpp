// The pharmacies on duty this month. The list is not personal: it is asked for by the month's
// English name and the year of the device's local date, and rebuilt whole from the reply, one row
// per record under the pharmacy list.

#include "app/backend/pharmacies.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/backend/backend_exchange.hpp"
#include "app/backend/endpoint_table.hpp"
#include "app/backend/flow_host.hpp"
#include "app/backend/reply_format.hpp"
#include "platform/binder.hpp"
#include "platform/child_slot.hpp"
#include "platform/debug_log.hpp"
#include "platform/device.hpp"
#include "platform/runtime.hpp"
#include "platform/services.hpp"
#include "platform/wall_clock.hpp"
#include "platform/widget.hpp"
#include "wire/form_fields.hpp"

namespace kivora::app {

using platform::Task;
using Exchange = BackendExchange::Exchange;
using Reply = BackendExchange::Reply;
using platform::Widget;

namespace {

// The names the backend knows the months by, January first.
constexpr std::array<const char*, 12> kEnglishMonths = {"january",   "february", "march",    "april",
                                                        "may",       "june",     "july",     "august",
                                                        "september", "october",  "november", "december"};
// A pharmacy record: four fields, shown as they come in the row's four labels.
constexpr int kPharmacyFields = 4;
constexpr std::array<platform::ChildSlot, kPharmacyFields> kPharmacyLabels = {{
    {"pharmacy name", {0}, platform::SlotPart::Label},
    {"pharmacy address", {1}, platform::SlotPart::Label},
    {"pharmacy telephone", {2}, platform::SlotPart::Label},
    {"pharmacy duty", {3}, platform::SlotPart::Label},
}};
// The telephone label is also the button that dials it.
constexpr int kTelephoneField = 2;
constexpr platform::ChildSlot kTelephoneButton{
    "pharmacy telephone button", {kTelephoneField}, platform::SlotPart::Button};

// At least four digits, as the backend reads a year.
std::string FourDigitYear(int year) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", year);
  return text;
}

}  // namespace

void Pharmacies::Bind(platform::Binder& binder) {
  binder.Field("botikaParent", botikaParent);
  binder.Field("botikaTemplate", botikaTemplate);
  std::vector<platform::ChildSlot> rowSlots(kPharmacyLabels.begin(), kPharmacyLabels.end());
  rowSlots.push_back(kTelephoneButton);
  binder.Slots("botikaTemplate", rowSlots);
  binder.Handler("LoadBotika", *this, &Pharmacies::LoadBotika);
  binder.Handler("DestroyChildrens", *this, &Pharmacies::DestroyChildrens);
}

void Pharmacies::LoadBotika() {
  DestroyChildrens();
  host_.StartTask(LoadBotikaData());
}

void Pharmacies::DestroyChildrens() {
  while (botikaParent->ChildCount() > 0)
    host_.Runtime().Destroy(botikaParent->Child(botikaParent->ChildCount() - 1));
}

Task Pharmacies::LoadBotikaData() {
  // A later load replaces this one: its reply then fills nothing, so that two loads started
  // close together cannot leave the rows of both.
  const int load = ++botikaLoads;
  const platform::CalendarDate today = platform::LocalDate(host_.Platform().wallClock->Now());
  if (today.month >= 1 && today.month <= 12)
    englishMonth = kEnglishMonths[static_cast<std::size_t>(today.month - 1)];
  const platform::FormFields fields = {{wire::kMonth, englishMonth},
                                       {wire::kYear, FourDigitYear(today.year)}};
  Reply reply = co_await exchange_.PostForm(endpoints_.botikaUrl, fields, Exchange::DownloadWithProgress);
  if (!reply.ok || load != botikaLoads) co_return;

  dataSplitBotika = SplitKeepEmpty(reply.Text(), kFieldMarker);
  const int records = RecordCount(dataSplitBotika, kPharmacyFields);
  for (int i = 0; i < records; ++i) {
    Widget& row = host_.Runtime().Instantiate(*botikaTemplate, *botikaParent);
    row.SetName(std::to_string(i));
    for (int k = 0; k < kPharmacyFields; ++k) {
      platform::SetLabel(&kPharmacyLabels[static_cast<std::size_t>(k)].In(row),
                         dataSplitBotika[static_cast<std::size_t>(i * kPharmacyFields + k)]);
    }
    const std::string telephone =
        dataSplitBotika[static_cast<std::size_t>(i * kPharmacyFields + kTelephoneField)];
    platform::ButtonPart& dial = *kTelephoneButton.In(row).button;
    dial.RemoveAllListeners();
    dial.AddListener([this, telephone] { Call(telephone); });
  }
}

void Pharmacies::Call(const std::string& telephone) {
  // The number as the pharmacy writes it, less the spaces between its groups, which a tel URL
  // cannot hold; a row without a number dials nothing.
  std::string number;
  for (char c : telephone)
    if (c != ' ' && c != '\t') number += c;
  if (number.empty()) return;
  const std::string url = "tel://" + number;
  host_.Platform().log->Log("Llamando a: " + url);
  if (host_.Platform().urlOpener) host_.Platform().urlOpener->Open(url);
}

}  // namespace kivora::app
