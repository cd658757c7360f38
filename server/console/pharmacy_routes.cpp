// The pharmacy rota of a month: a table edited row by row, and the import of a whole month's
// file, which stores nothing when any line is bad.
#include "server/console/console_access.hpp"
#include "server/console/console_html.hpp"
#include "server/console/console_pages.hpp"
#include "server/console/rota_file.hpp"
#include "server/wire_format.hpp"

#include <ctime>

namespace kivora::server::console {
namespace {

// Blank rows under the stored ones, for new pharmacies.
constexpr int kBlankRows = 3;
// Upper bound for the row count that a save may post, which also bounds the loop that reads the
// rows.
constexpr int kMostRows = 200;
// The position in this array is the index into Pharmacy's fields, and kFieldLabels follows the
// same order. The table builds its input names from these and the save handler rebuilds them to
// read the values, for example "address-2" for fields[1] of row 2, so a change here affects both
// at once.
const char* const kFieldNames[4] = {"name", "address", "telephone", "duty"};
const char* const kFieldLabels[4] = {"Name", "Address", "Telephone", "Duty"};

// The zeros are no valid month; the values used come from MonthOf, which checks the ranges, or
// from ThisMonth.
struct RotaMonth {
  int year = 0;
  int month = 0;
};

// Accepts one to four digits and nothing else, so std::stoi can neither throw nor overflow: "7"
// and "07" give 7, while "", "-1", "7a" and "12345" give nothing. The range is inclusive at both
// ends.
std::optional<int> WholeNumber(const std::string& text, int least, int most) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  int value = std::stoi(text);
  if (value < least || value > most) return std::nullopt;
  return value;
}

// Gives a month only when both parts are good; there is no half result such as a right year with a
// default month.
std::optional<RotaMonth> MonthOf(const std::string& year, const std::string& month) {
  auto y = WholeNumber(year, 2000, 2999);
  auto m = WholeNumber(month, 1, 12);
  if (!y || !m) return std::nullopt;
  return RotaMonth{*y, *m};
}

// Works in UTC, so near midnight at a month's end the result can differ from the local calendar.
// tm_year counts from 1900 and tm_mon from 0: January 2025 is held as 125 and 0 and becomes 2025
// and 1.
RotaMonth ThisMonth(std::int64_t now) {
  std::time_t time = static_cast<std::time_t>(now);
  std::tm utc{};
  gmtime_r(&time, &utc);
  return {utc.tm_year + 1900, utc.tm_mon + 1};
}

std::string MonthTitle(int month) {
  std::string name = MonthName(month);
  // Shifts a lower-case ASCII letter to its capital: for "june", 'j' - 'a' is 9 and 'A' + 9 is
  // 'J'. It relies on MonthName giving names that start with a lower-case letter, and the check
  // above it avoids touching the first character of an empty name.
  if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

std::string Named(const RotaMonth& at) { return MonthTitle(at.month) + " " + std::to_string(at.year); }

std::string PageOf(const RotaMonth& at) {
  return "/console/pharmacies?year=" + std::to_string(at.year) + "&month=" + std::to_string(at.month);
}

// Both forms on the page carry the month they were drawn for, so a save or an import goes to that
// month even if the current month has changed since.
std::string MonthFields(const RotaMonth& at) {
  return "<input type=\"hidden\" name=\"year\" value=\"" + std::to_string(at.year) +
         "\"><input type=\"hidden\" name=\"month\" value=\"" + std::to_string(at.month) + "\">";
}

// Draws three forms: the month chooser, which is a plain GET back to this page, the table for
// saving, and the file import. The table's input names and its hidden row count are what the save
// handler reads, so the two must be changed together.
void RotaPage(ServerContext& context, const HttpRequest& request, HttpResponse& response, const StaffSession& staff) {
  RotaMonth at = ThisMonth(context.now());
  // If either value is missing or out of range, the page shows the current month instead of an
  // error.
  if (auto asked = MonthOf(QueryValue(request, "year").value_or(""), QueryValue(request, "month").value_or(""))) {
    at = *asked;
  }
  std::string body = "<form method=\"get\" action=\"/console/pharmacies\"><label for=\"month\">Month</label>"
                     "<select id=\"month\" name=\"month\">";
  for (int m = 1; m <= 12; ++m) {
    body += "<option value=\"" + std::to_string(m) + "\"" + (m == at.month ? " selected" : "") + ">" +
            MonthTitle(m) + "</option>";
  }
  body += "</select><label for=\"year\">Year</label><input type=\"text\" id=\"year\" name=\"year\" inputmode=\"numeric\" "
          "value=\"" + std::to_string(at.year) + "\"><button type=\"submit\">Show</button></form>";
  auto pharmacies = context.storage.Content().ListPharmacies(at.year, at.month);
  body += "<h2>" + Named(at) + "</h2><p>In the app's order. A row whose fields are all empty, or whose "
          "“Remove” box is ticked, is left out when saved.</p>"
          "<form method=\"post\" action=\"/console/pharmacies/save\" enctype=\"multipart/form-data\">" +
          FormTokenField(staff.formToken) + MonthFields(at) +
          "<div class=\"table\"><table><caption>Pharmacies on duty in " + Named(at) +
          "</caption><thead><tr><th scope=\"col\">Row</th>";
  for (const char* label : kFieldLabels) body += "<th scope=\"col\">" + std::string(label) + "</th>";
  body += "<th scope=\"col\">Remove</th></tr></thead><tbody>";
  // With 12 stored pharmacies the table has 15 rows, and rows 13 to 15 are blank. Saving a filled
  // blank row makes three new blank ones appear on the next page, so longer lists are entered in
  // several saves.
  const int rows = static_cast<int>(pharmacies.size()) + kBlankRows;
  for (int row = 0; row < rows; ++row) {
    // Rows are numbered from 1 in the names and the headings, while the stored list is indexed
    // from 0.
    const std::string n = std::to_string(row + 1);
    body += "<tr><th scope=\"row\">" + n + "</th>";
    for (int f = 0; f < 4; ++f) {
      const std::string value =
          row < static_cast<int>(pharmacies.size()) ? pharmacies[static_cast<std::size_t>(row)].fields[f] : "";
      const std::string id = std::string(kFieldNames[f]) + "-" + n;
      body += "<td><input type=\"text\" id=\"" + id + "\" name=\"" + id + "\" aria-label=\"" + kFieldLabels[f] +
              " of row " + n + "\" value=\"" + Escape(value) + "\"></td>";
    }
    body += "<td><input type=\"checkbox\" name=\"remove-" + n + "\" aria-label=\"Remove row " + n + "\"></td></tr>";
  }
  // Tells the save handler how many rows to look for, because a posted form does not say by itself
  // where the table ends.
  body += "</tbody></table></div><input type=\"hidden\" name=\"rows\" value=\"" + std::to_string(rows) +
          "\"><button type=\"submit\">Save " + Named(at) + "</button></form>"
          "<h2>Import a file for " + Named(at) + "</h2><p>One pharmacy a line: name, address, telephone and duty, "
          "separated by tabs (as for <code>kivora-server admin set-pharmacies</code>) or as CSV. The file replaces the "
          "whole month; when any line is bad, nothing is stored and the bad lines are named.</p>"
          "<form method=\"post\" action=\"/console/pharmacies/import\" enctype=\"multipart/form-data\">" +
          FormTokenField(staff.formToken) + MonthFields(at) +
          "<label for=\"file\">Rota file (.tsv, .txt or .csv)</label><input type=\"file\" id=\"file\" name=\"file\" "
          "accept=\".tsv,.txt,.csv,text/plain,text/csv,text/tab-separated-values\" required>"
          "<button type=\"submit\">Import</button></form>";
  ReplyPage(response, "Pharmacies", body, &staff);
}

// The common end of the table and the import: it sets the month's list, audits how it came about
// and redirects to that month's page. Callers must have refused bad lines before, as nothing is
// checked here. An empty list is accepted and leaves the month with no pharmacy.
void Store(ServerContext& context, HttpResponse& response, const StaffPost& post, const RotaMonth& at,
           const std::vector<Pharmacy>& pharmacies, const std::string& how) {
  context.storage.Content().SetPharmacies(at.year, at.month, pharmacies);
  Audit(context, post.staff, "pharmacies set",
        Named(at) + ": " + std::to_string(pharmacies.size()) + " pharmacies, " + how);
  RedirectTo(response, PageOf(at));
}

// Answers with one list entry per problem, so that the editor can mend them all in one go. Each is
// escaped because it may repeat text from the form or the file.
void RefuseLines(HttpResponse& response, const StaffPost& post, const RotaMonth& at,
                 const std::vector<std::string>& problems) {
  std::string body = "<p class=\"problem\" role=\"alert\">Nothing was stored: " + std::to_string(problems.size()) +
                     (problems.size() == 1 ? " line is" : " lines are") + " not right.</p><ul>";
  for (const auto& problem : problems) body += "<li>" + Escape(problem) + "</li>";
  body += "</ul><p><a href=\"" + PageOf(at) + "\">Back to " + Named(at) + "</a></p>";
  ReplyPage(response, "Rota refused", body, &post.staff, 400);
}

}  // namespace

void AddPharmacyRoutes(Router& router, ServerContext& context) {
  router.Get("/console/pharmacies",
             StaffPage(context, StaffRole::Editor,
                       [&context](const HttpRequest& request, HttpResponse& response, const StaffSession& staff) {
                         RotaPage(context, request, response, staff);
                       }));

  AddStaffUpload(router, context, "/console/pharmacies/save", StaffRole::Editor,
                 [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                   auto at = MonthOf(Field(post, "year"), Field(post, "month"));
                   // Zero rows are allowed and store an empty month; a count over the limit is
                   // refused before the loop starts.
                   auto rows = WholeNumber(Field(post, "rows"), 0, kMostRows);
                   if (!at || !rows) {
                     return ReplyProblem(response, 400, "Rota refused", "The month or the rows are not right.",
                                         &post.staff, "/console/pharmacies");
                   }
                   std::vector<Pharmacy> pharmacies;
                   std::vector<std::string> problems;
                   for (int row = 1; row <= *rows; ++row) {
                     const std::string n = std::to_string(row);
                     // Browsers send a ticked box without a value as "on" and leave an unticked
                     // one out, so any content means remove. The row is skipped before its fields
                     // are checked, so a faulty row can be removed without being mended first.
                     if (!Field(post, "remove-" + n).empty()) continue;
                     Pharmacy pharmacy;
                     bool empty = true;
                     for (int f = 0; f < 4; ++f) {
                       pharmacy.fields[f] = Field(post, std::string(kFieldNames[f]) + "-" + n);
                       empty = empty && pharmacy.fields[f].empty();
                     }
                     // Has to come before PharmacyProblem, so that the unused blank rows at the
                     // end do not count as faulty pharmacies.
                     if (empty) continue;
                     if (auto problem = PharmacyProblem(pharmacy); !problem.empty()) {
                       // Carries on with the next row instead of stopping, so that the refusal
                       // names them all. The number is the one shown in the table's first column.
                       problems.push_back("row " + n + ": " + problem);
                       continue;
                     }
                     for (auto& field : pharmacy.fields) field = SanitizeForFieldMarker(field);
                     pharmacies.push_back(std::move(pharmacy));
                   }
                   // One bad row holds back the whole month, including the good rows already
                   // gathered; storing those alone would drop the bad one from the rota.
                   if (!problems.empty()) return RefuseLines(response, post, *at, problems);
                   Store(context, response, post, *at, pharmacies, "edited in the table");
                 });

  AddStaffUpload(router, context, "/console/pharmacies/import", StaffRole::Editor,
                 [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                   auto at = MonthOf(Field(post, "year"), Field(post, "month"));
                   const MultipartPart* file = FilePart(post, "file");
                   if (!at || !file) {
                     return ReplyProblem(response, 400, "Rota refused", "Choose a month and a file.", &post.staff,
                                         "/console/pharmacies");
                   }
                   RotaFile rota = ParseRotaFile(file->content);
                   // A file with neither pharmacies nor problems, such as an empty one, is turned
                   // into a refusal, because storing it would wipe the month. Emptying a month on
                   // purpose is done through the table.
                   if (rota.problems.empty() && rota.pharmacies.empty()) {
                     rota.problems.push_back("the file holds no pharmacy");
                   }
                   if (!rota.problems.empty()) return RefuseLines(response, post, *at, rota.problems);
                   // The file's name goes into the audit line, which tells an import from an edit
                   // in the table.
                   Store(context, response, post, *at, rota.pharmacies, "imported from " + file->fileName);
                 });
}

}  // namespace kivora::server::console
