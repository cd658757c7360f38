#include "server/config_file.hpp"

#include "server/command_line.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kivora::server {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsKeyCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The value after '=': quoted, or plain up to a " #" comment.
std::string ValueOf(std::string_view text, const std::string& where) {
  text = Trimmed(text);
  if (text.empty() || text.front() != '"') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '#' && IsBlank(text[i - 1])) return std::string(Trimmed(text.substr(0, i)));
    }
    return std::string(text);
  }
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      value.push_back(text[++i]);
    } else if (c == '"') {
      std::string_view rest = Trimmed(text.substr(i + 1));
      if (!rest.empty() && rest.front() != '#') throw UsageError(where + "text after the closing quote");
      return value;
    } else {
      value.push_back(c);
    }
  }
  throw UsageError(where + "no closing quote");
}

}  // namespace

std::vector<ConfigEntry> ParseConfigText(std::string_view text, const std::string& fileName) {
  std::vector<ConfigEntry> entries;
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    line = Trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = fileName + ":" + std::to_string(number) + ": ";
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) throw UsageError(where + "wants key = value");
    std::string key(Trimmed(line.substr(0, equals)));
    if (key.empty()) throw UsageError(where + "no key before '='");
    for (char c : key) {
      if (!IsKeyCharacter(c))
        throw UsageError(where + "\"" + key + "\" is not a key (lowercase letters, digits, '-')");
    }
    entries.push_back({key, ValueOf(line.substr(equals + 1), where), number});
  }
  return entries;
}

std::optional<std::vector<ConfigEntry>> ReadConfigFile(const std::filesystem::path& path, bool mustExist) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    int error = errno;
    if (error == ENOENT && !mustExist) return std::nullopt;
    throw UsageError("cannot read the configuration file " + path.string() + ": " + std::strerror(error));
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw UsageError("cannot read the configuration file " + path.string());
  return ParseConfigText(text.str(), path.string());
}

}  // namespace kivora::server
