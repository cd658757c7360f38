#pragma once
// The key-value preference store of texts.

#include <filesystem>
#include <map>
#include <string>

namespace kivora::platform {

class DebugLog;

class Prefs {
 public:
  virtual ~Prefs() = default;
  virtual bool HasKey(const std::string& key) const = 0;
  // An absent key reads as the empty text.
  virtual std::string GetString(const std::string& key) const = 0;
  virtual void SetString(const std::string& key, const std::string& value) = 0;
  virtual void DeleteAll() = 0;
  virtual std::map<std::string, std::string> All() const = 0;
};

// Kept as one JSON object in a file; every change rewrites the file atomically and durably. A
// file that cannot be read or parsed counts as empty (one log line) and is replaced only by the
// next successful write.
class FilePrefs final : public Prefs {
 public:
  FilePrefs(std::filesystem::path path, DebugLog& log);

  bool HasKey(const std::string& key) const override { return values_.contains(key); }
  std::string GetString(const std::string& key) const override;
  void SetString(const std::string& key, const std::string& value) override;
  void DeleteAll() override;
  std::map<std::string, std::string> All() const override { return values_; }

 private:
  void Save();

  std::filesystem::path path_;
  DebugLog& log_;
  std::map<std::string, std::string> values_;
};

}  // namespace kivora::platform
