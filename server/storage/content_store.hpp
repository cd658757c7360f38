#pragma once

#include "server/storage/picture_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora::server {

struct Message {
  std::int64_t id = 0;
  std::string language;
  std::string title;
  std::string pictureName;
  std::string text;
};

struct Pharmacy {
  std::string fields[4];
};

enum class TextPage { GeneralInfo, Privacy };

// What the laboratory's staff publish: messages with their pictures, the pharmacies on duty
// by month, and the information and privacy texts.
class ContentStore {
 public:
  virtual ~ContentStore() = default;
  // The message and its picture are stored together; the picture is filed under the
  // returned message's picture name.
  virtual Message AddMessage(const std::string& language, const std::string& title, const std::string& text,
                             const Picture& picture) = 0;
  // Changes a message's title and text and, when `picture` is given, its picture (filed under
  // the same name); false when there is no such message.
  virtual bool UpdateMessage(std::int64_t id, const std::string& title, const std::string& text,
                             const Picture* picture) = 0;
  virtual bool RemoveMessage(std::int64_t id) = 0;
  // Newest first; an empty language lists every message.
  virtual std::vector<Message> ListMessages(const std::string& language) = 0;
  virtual std::optional<Message> FindMessage(std::int64_t id) = 0;

  virtual void SetPharmacies(int year, int month, const std::vector<Pharmacy>& pharmacies) = 0;
  virtual std::vector<Pharmacy> ListPharmacies(int year, int month) = 0;

  virtual void SetText(TextPage page, const std::string& language, const std::string& text) = 0;
  virtual std::optional<std::string> GetText(TextPage page, const std::string& language) = 0;
};

}  // namespace kivora::server
