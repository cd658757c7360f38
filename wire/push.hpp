#pragma once
// The laboratory's push service, as kivora-server serves it and the app's push client speaks it.
// Its paths sit beside "/backend/" under the same base address.
//
//   POST /push/register   form: app_id, device_id (optional, the id this device got before)
//     200 text/plain: the device id to use from now on (the same when known for that app id,
//         else a new one); 404 "Unknown application"; 429 "Too many requests" when the client
//         address registered too many new devices within the hour.
//   POST /push/tags       form: app_id, device_id, key, value (an empty value deletes the key)
//     200 "OK"; 404 "Unknown application" / "Unknown device"; 400 "Missing field NAME" or
//     "Too many tags"; 413 "Field key too long" / "Field value too long".
//   GET  /push/poll?app_id=…&device_id=…&ack=N&wait=S
//     Removes the device's notifications with id <= ack (the client has them), then answers
//     at once when one with a greater id is pending, else within `wait` seconds: as soon as
//     one arrives, or with an empty list at the deadline. A second poll of the same device
//     answers the first at once with an empty list.
//     200 application/json: {"notifications":[{"id":7,"body":"…","additionalData":{…}},…]},
//         oldest first, "additionalData" only when the notification has some;
//     404 "Unknown application" / "Unknown device" (the client registers again);
//     400 "Malformed query".
// Every refusal is text/plain. A notification is delivered until the device acknowledges it,
// so a lost answer is not a lost notification: the client drops ids it has seen already.
//
// Header-only and standard library only, like the rest of wire/.

#include <cstddef>
#include <string_view>

namespace kivora::wire {

inline constexpr const char* kPushRegisterPath = "/push/register";
inline constexpr const char* kPushTagsPath = "/push/tags";
inline constexpr const char* kPushPollPath = "/push/poll";

// Form fields of register and tags, and the query parameters of poll.
inline constexpr const char* kPushAppIdField = "app_id";
inline constexpr const char* kPushDeviceIdField = "device_id";
inline constexpr const char* kPushTagKeyField = "key";
inline constexpr const char* kPushTagValueField = "value";
inline constexpr const char* kPushAckField = "ack";
inline constexpr const char* kPushWaitField = "wait";

// The members of a poll answer.
inline constexpr const char* kPushNotificationsMember = "notifications";
inline constexpr const char* kPushIdMember = "id";
inline constexpr const char* kPushBodyMember = "body";
inline constexpr const char* kPushAdditionalDataMember = "additionalData";

// The refusals the client acts on: an unknown device registers again.
inline constexpr const char* kPushUnknownApplication = "Unknown application";
inline constexpr const char* kPushUnknownDevice = "Unknown device";

// The push application of the demo deployment, known to every server that is not told others.
inline constexpr const char* kDemoPushAppId = "00000000-0000-4000-8000-000000000000";

// A device id: 128 random bits as lowercase hex.
inline constexpr std::size_t kPushDeviceIdLength = 32;
inline constexpr std::size_t kPushTagKeyMaxBytes = 64;
inline constexpr std::size_t kPushTagValueMaxBytes = 256;
inline constexpr std::size_t kPushMaxTagsPerDevice = 32;
// The body of one notification, in bytes of UTF-8.
inline constexpr std::size_t kPushBodyMaxBytes = 2048;
// The additional data of one notification, a JSON object, written compactly.
inline constexpr std::size_t kPushAdditionalDataMaxBytes = 4096;
inline constexpr std::size_t kPushMaxNotificationsPerPoll = 50;
// A poll waits this long when it names no wait, and never longer than the cap: the client
// gives up on a transfer that stalls for 30 s.
inline constexpr int kPushDefaultWaitSeconds = 20;
inline constexpr int kPushMaxWaitSeconds = 25;

namespace push_detail {
inline bool IsHex(char c, bool lowercaseOnly) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowercaseOnly && c >= 'A' && c <= 'F');
}
}  // namespace push_detail

// A push application id: a UUID as text, 8-4-4-4-12 hex digits.
inline bool IsPushAppId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !push_detail::IsHex(text[i], false)) return false;
  }
  return true;
}

inline bool IsPushDeviceId(std::string_view text) {
  if (text.size() != kPushDeviceIdLength) return false;
  for (char c : text) {
    if (!push_detail::IsHex(c, true)) return false;
  }
  return true;
}

}  // namespace kivora::wire
