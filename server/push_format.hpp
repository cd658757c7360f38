#pragma once

#include "server/storage.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::server {

// The JSON of a poll answer (wire/push.hpp), oldest first as given.
std::string PushPollBody(const std::vector<PushNotification>& notifications);

// Why a notification body cannot be sent (empty, too long, not UTF-8); nothing when it can.
std::optional<std::string> PushBodyProblem(std::string_view body);

// Additional data as it is stored: a JSON object, written compactly. Nothing, with `problem`
// set, when the text is not JSON or not an object.
std::optional<std::string> NormalizedAdditionalData(std::string_view json, std::string& problem);

}  // namespace kivora::server
