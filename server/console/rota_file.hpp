#pragma once
// The pharmacy rota of a month as a file: the tab-separated lines `admin set-pharmacies` takes
// (name, address, telephone, duty), or the same four fields as CSV.

#include "server/storage/content_store.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kivora::server::console {

constexpr std::size_t kPharmacyFieldMaxBytes = 300;

struct RotaFile {
  std::vector<Pharmacy> pharmacies;  // in file order; empty lines are skipped
  std::vector<std::string> problems;  // one per bad line, naming it by its number
};

// Tab-separated when the first line that is not empty holds a tab, else CSV (fields in double
// quotes may hold commas and doubled quotes, not line breaks). Every line needs exactly four
// fields, a name among them, each at most kPharmacyFieldMaxBytes of UTF-8. Field values are made
// safe for the app's ';' records.
RotaFile ParseRotaFile(std::string_view text);

// Why a pharmacy cannot be stored, or empty: the rule ParseRotaFile applies to each line.
std::string PharmacyProblem(const Pharmacy& pharmacy);

}  // namespace kivora::server::console
