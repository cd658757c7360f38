/*
 * Turns the text of a rota into pharmacies and a list of problems, without stopping at a bad line.
 * ParseRotaFile cuts the text into lines, picks one separator for the whole text from the first
 * line with content, and has SplitTabs or SplitCsv make the fields. PharmacyProblem judges the
 * values as they were written; those that pass are sanitized and kept. Good lines are returned
 * beside the problems, so a caller that wants all or nothing has to look at the problems itself.
 */
#include "server/console/rota_file.hpp"

#include "server/form_fields.hpp"
#include "server/wire_format.hpp"

#include <optional>

namespace kivora::server::console {
namespace {

// Empty fields are kept: a trailing tab gives one more, empty field, which counts towards the four
// that ParseRotaFile asks for.
std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// RFC 4180 fields of one line; nothing when a quote is left open or stray text follows one.
std::optional<std::vector<std::string>> SplitCsv(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  std::size_t at = 0;
  while (true) {
    field.clear();
    if (at < line.size() && line[at] == '"') {
      ++at;
      while (true) {
        if (at >= line.size()) return std::nullopt;
        if (line[at] == '"') {
          // Inside quotes a doubled quote stands for one, so "A ""B""" gives A "B"; a single quote
          // closes the field.
          if (at + 1 < line.size() && line[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        field += line[at++];
      }
      if (at < line.size() && line[at] != ',') return std::nullopt;
    } else {
      std::size_t comma = line.find(',', at);
      field = std::string(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
      if (field.find('"') != std::string::npos) return std::nullopt;
      at = comma == std::string_view::npos ? line.size() : comma;
    }
    fields.push_back(field);
    // A trailing comma still yields a last, empty field: for "a," the position after the first
    // field is 1, short of the size 2, so another round runs and adds it.
    if (at >= line.size()) return fields;
    ++at;  // the comma
  }
}

}  // namespace

std::string PharmacyProblem(const Pharmacy& pharmacy) {
  for (const auto& field : pharmacy.fields) {
    if (!IsValidUtf8(field)) return "a field is not UTF-8 text";
    if (field.size() > kPharmacyFieldMaxBytes) {
      return "a field is longer than " + std::to_string(kPharmacyFieldMaxBytes) + " bytes";
    }
  }
  if (pharmacy.fields[0].empty()) return "the name is empty";
  return "";
}

RotaFile ParseRotaFile(std::string_view text) {
  RotaFile rota;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a spreadsheet's byte order mark
  std::optional<bool> tabs;
  std::size_t start = 0;
  // The number also goes up for skipped and refused lines, so a problem names the line as an
  // editor counts it.
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    // Decided once. In a tab-separated file a later line without a tab becomes a single field and
    // is reported, not read as CSV.
    if (!tabs) tabs = line.find('\t') != std::string_view::npos;
    const std::string where = "line " + std::to_string(number) + ": ";
    std::vector<std::string> fields;
    if (*tabs) {
      fields = SplitTabs(line);
    } else if (auto csv = SplitCsv(line)) {
      fields = std::move(*csv);
    } else {
      rota.problems.push_back(where + "a quoted field is not closed, or text follows its closing quote");
      continue;
    }
    if (fields.size() != 4) {
      rota.problems.push_back(where + "needs exactly four fields (name, address, telephone, duty), not " +
                              std::to_string(fields.size()));
      continue;
    }
    Pharmacy pharmacy;
    // The count check above keeps these indexes in range.
    for (int i = 0; i < 4; ++i) pharmacy.fields[i] = fields[static_cast<std::size_t>(i)];
    if (auto problem = PharmacyProblem(pharmacy); !problem.empty()) {
      rota.problems.push_back(where + problem);
      continue;
    }
    // Done after the checks, so the length limit applies to the bytes of the file and not to the
    // sanitized text.
    for (auto& field : pharmacy.fields) field = SanitizeForFieldMarker(field);
    rota.pharmacies.push_back(std::move(pharmacy));
  }
  return rota;
}

}  // namespace kivora::server::console
