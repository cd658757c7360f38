// The push poll's query as the route reads it: the URL-encoded query, the app and device ids
// it names and the ack and wait numbers.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.hpp"
#include "server/form_fields.hpp"
#include "server/push_poll_query.hpp"
#include "wire/push.hpp"

using kivora::fuzz::Check;
using namespace kivora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  auto form = server::FormFields::ParseUrlEncoded(query);
  if (!form) return 0;
  if (auto appId = form->Get(wire::kPushAppIdField)) {
    if (wire::IsPushAppId(*appId)) Check(appId->size() == 36, "an app id is a UUID");
  }
  if (auto deviceId = form->Get(wire::kPushDeviceIdField)) {
    if (wire::IsPushDeviceId(*deviceId)) Check(deviceId->size() == wire::kPushDeviceIdLength, "a device id's length");
  }
  auto ack = server::PollQueryNumber(*form, wire::kPushAckField, 0);
  auto wait = server::PollQueryNumber(*form, wire::kPushWaitField, wire::kPushDefaultWaitSeconds);
  if (ack) Check(*ack >= 0, "an ack is not negative");
  if (wait) Check(*wait >= 0, "a wait is not negative");
  return 0;
}
