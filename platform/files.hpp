#pragma once
// The app's persistent data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivora::platform {

class Files {
 public:
  explicit Files(std::filesystem::path dataFolder) : folder_(std::move(dataFolder)) {}

  const std::filesystem::path& DataFolder() const { return folder_; }
  std::filesystem::path PathOf(const std::string& name) const { return folder_ / name; }
  bool Exists(const std::string& name) const;
  std::optional<std::vector<std::uint8_t>> ReadAllBytes(const std::string& name) const;
  // Atomic and durable; returns an error text, or "" on success.
  std::string WriteAllBytes(const std::string& name, std::span<const std::uint8_t> bytes) const;

  // $XDG_DATA_HOME/kivora, else ~/.local/share/kivora.
  static std::filesystem::path DefaultDataFolder();

 private:
  std::filesystem::path folder_;
};

}  // namespace kivora::platform
