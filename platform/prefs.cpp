/*
 * Reads the whole store into a map at construction and answers lookups from that map alone. A
 * change goes into the map first, then Save writes out the full map, so when a write fails the new
 * value still reads back for the life of the object.
 */
#include "platform/prefs.hpp"

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/debug_log.hpp"

namespace kivora::platform {

FilePrefs::FilePrefs(std::filesystem::path path, DebugLog& log) : path_(std::move(path)), log_(log) {
  std::error_code ec;
  // A writer killed between creating its temporary file and the rename leaves that file behind.
  std::string strayPrefix = "." + path_.filename().string() + ".";
  // A missing folder sets ec and yields an empty range, so the loop is skipped. For prefs.json the
  // prefix is ".prefs.json.", which prefs.json itself doesn't match.
  for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(strayPrefix)) std::filesystem::remove(entry.path(), ec);
  }
  if (!std::filesystem::exists(path_, ec)) return;
  auto bytes = ReadWholeFile(path_);
  if (!bytes) {
    log_.LogError("Preferences unreadable, starting empty: " + path_.string());
    return;
  }
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    log_.LogError("Preferences corrupt, starting empty: " + path_.string());
    return;
  }
  for (const auto& [key, value] : json.items()) {
    // Values that aren't strings are skipped, so they vanish from the file at the next save:
    // {"a":"x","b":3} loads only a.
    if (value.is_string()) values_[key] = value.get<std::string>();
  }
}

std::string FilePrefs::GetString(const std::string& key) const {
  auto it = values_.find(key);
  // A stored empty text looks the same as an absent key; HasKey tells them apart.
  return it == values_.end() ? std::string() : it->second;
}

void FilePrefs::SetString(const std::string& key, const std::string& value) {
  values_[key] = value;
  Save();
}

void FilePrefs::DeleteAll() {
  values_.clear();
  Save();
}

void FilePrefs::Save() {
  // Texts typed by the user may be any bytes; invalid UTF-8 is replaced rather than failing the write.
  std::string text = nlohmann::json(values_).dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string error =
      WriteFileAtomically(path_, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!error.empty()) log_.LogError("Preferences not saved: " + error);
}

}  // namespace kivora::platform
