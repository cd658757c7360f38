#include "server/push_format.hpp"

#include "server/form_fields.hpp"
#include "wire/push.hpp"

#include <nlohmann/json.hpp>

namespace kivora::server {

std::string PushPollBody(const std::vector<PushNotification>& notifications) {
  using json = nlohmann::ordered_json;
  json list = json::array();
  for (const auto& notification : notifications) {
    json entry = {{wire::kPushIdMember, notification.id}, {wire::kPushBodyMember, notification.body}};
    if (!notification.additionalData.empty()) {
      // Stored as checked JSON; a row that another tool wrote badly loses only its data.
      json data = json::parse(notification.additionalData, nullptr, false);
      if (data.is_object()) entry[wire::kPushAdditionalDataMember] = std::move(data);
    }
    list.push_back(std::move(entry));
  }
  json body = {{wire::kPushNotificationsMember, std::move(list)}};
  // Text another tool stored may be broken UTF-8; it is replaced, never a reason to fail.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> PushBodyProblem(std::string_view body) {
  if (body.empty()) return "the body is empty";
  if (body.size() > wire::kPushBodyMaxBytes) {
    return "the body has " + std::to_string(body.size()) + " bytes, more than " +
           std::to_string(wire::kPushBodyMaxBytes);
  }
  if (!IsValidUtf8(body)) return "the body is not valid UTF-8";
  return std::nullopt;
}

std::optional<std::string> NormalizedAdditionalData(std::string_view json, std::string& problem) {
  auto data = nlohmann::ordered_json::parse(json, nullptr, false);
  if (data.is_discarded()) {
    problem = "the additional data is not JSON";
    return std::nullopt;
  }
  if (!data.is_object()) {
    problem = "the additional data must be a JSON object ({\"key\": value, ...})";
    return std::nullopt;
  }
  // Strings inside were checked as UTF-8 by the parser.
  std::string text = data.dump();
  if (text.size() > wire::kPushAdditionalDataMaxBytes) {
    problem = "the additional data has " + std::to_string(text.size()) +
              " bytes written compactly, more than " + std::to_string(wire::kPushAdditionalDataMaxBytes);
    return std::nullopt;
  }
  return text;
}

}  // namespace kivora::server
