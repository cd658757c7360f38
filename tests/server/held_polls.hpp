#pragma once
// A push poll held as long as a poll may wait, on a raw connection of its own, and the empty
// answer that ends one.

#include "support/raw_connection.hpp"
#include "wire/push.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace kivora::server::test {

inline std::unique_ptr<support::RawConnection> HoldPoll(int port, const std::string& deviceId,
                                               const char* fromAddress = "127.0.0.1") {
  auto connection = std::make_unique<support::RawConnection>(port, fromAddress);
  EXPECT_TRUE(connection->Connected());
  EXPECT_TRUE(connection->Send("GET " + std::string(wire::kPushPollPath) + "?app_id=" + wire::kDemoPushAppId +
                               "&device_id=" + deviceId + "&ack=0&wait=" +
                               std::to_string(wire::kPushMaxWaitSeconds) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  return connection;
}

// True for a 200 poll answer with no notifications.
inline bool AnsweredWithNothing(const std::string& reply) {
  if (support::StatusOf(reply) != 200) return false;
  auto body = nlohmann::json::parse(support::BodyOf(reply), nullptr, false);
  return body.is_object() && body[wire::kPushNotificationsMember] == nlohmann::json::array();
}

}  // namespace kivora::server::test
