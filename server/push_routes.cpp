/*
 * Answers the push requests of devices: registering, setting a tag and polling for notifications.
 * Each handler marks its reply no-store, then checks the app id and the device id's form before it
 * asks the storage. Registering and tagging fill in the response they are given. A poll answers
 * through its responder instead, at once or later from the hub's callback when nothing is pending.
 * The routes hold the context and the hub by reference, so both must outlive the router's use of
 * them.
 */
#include "server/digest.hpp"
#include "server/push_format.hpp"
#include "server/push_poll_query.hpp"
#include "server/route_helpers.hpp"
#include "server/routes.hpp"
#include "wire/push.hpp"

#include <algorithm>
#include <charconv>

namespace kivora::server {
namespace {

constexpr const char* kTooMany = "Too many requests";

// App ids are UUIDs, which may come in either case; the server keeps them in lower case.
std::string Lowercase(std::string text) {
  // Only A to F need changing, as a UUID has no other letters: "3FA9" becomes "3fa9".
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The request's app id when it is one this server serves; otherwise answers 404.
std::optional<std::string> KnownApp(const ServerContext& context, const FormFields& form,
                                    HttpResponse& response) {
  auto appId = form.Get(wire::kPushAppIdField);
  if (appId && wire::IsPushAppId(*appId)) {
    // The lowered id is what callers get back, so the storage and the hub see one spelling of an
    // app whichever case the device sent. The match is exact, so the settings must hold lower
    // case.
    std::string key = Lowercase(*appId);
    const auto& known = context.settings.push.appIds;
    if (std::find(known.begin(), known.end(), key) != known.end()) return key;
  }
  ReplyText(response, wire::kPushUnknownApplication, 404);
  return std::nullopt;
}

// Replies carry device ids and notifications, which a cache must not keep or replay. Handlers call
// this before their checks so that refusals carry the header too.
void NoStore(HttpResponse& response) { response.SetHeader("Cache-Control", "no-store"); }

void Register(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  NoStore(response);
  auto form = ReadForm(request, response);
  if (!form) return;
  auto appId = KnownApp(context, *form, response);
  if (!appId) return;
  // An id this server never handed out (malformed or unknown) gets a new one, as a device
  // without an id does.
  std::string known = form->Get(wire::kPushDeviceIdField).value_or("");
  if (!wire::IsPushDeviceId(known)) known.clear();
  // 128 bits from the CSPRNG: the id is the device's credential for its notifications.
  const std::string fresh = HexOf(SecureRandomBytes(wire::kPushDeviceIdLength / 2));
  // A fresh id is drawn even when a known one was sent, since only the storage can tell whether
  // that one exists.
  auto registration = context.storage.Push().RegisterDevice(*appId, known, fresh, request.clientAddress,
                                                         context.now(), context.settings.push.registrations);
  if (registration.outcome == PushRegistration::Outcome::ClientLimited ||
      registration.outcome == PushRegistration::Outcome::AllLimited)
    return ReplyText(response, kTooMany, 429);
  ReplyText(response, registration.deviceId);
}

void SetTag(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  NoStore(response);
  auto form = ReadForm(request, response);
  if (!form) return;
  auto appId = KnownApp(context, *form, response);
  if (!appId) return;
  auto deviceId = form->Get(wire::kPushDeviceIdField);
  if (!deviceId || !wire::IsPushDeviceId(*deviceId))
    return ReplyText(response, wire::kPushUnknownDevice, 404);
  auto key = form->Get(wire::kPushTagKeyField);
  auto value = form->Get(wire::kPushTagValueField);
  // An empty key counts as missing, while an empty value passes.
  if (!key || key->empty())
    return ReplyText(response, std::string("Missing field ") + wire::kPushTagKeyField, 400);
  if (!value) return ReplyText(response, std::string("Missing field ") + wire::kPushTagValueField, 400);
  // Counted in bytes, not characters: "é" in UTF-8 takes two. A key of exactly the maximum passes.
  if (key->size() > wire::kPushTagKeyMaxBytes) {
    return ReplyText(response, std::string("Field ") + wire::kPushTagKeyField + " too long", 413);
  }
  if (value->size() > wire::kPushTagValueMaxBytes) {
    return ReplyText(response, std::string("Field ") + wire::kPushTagValueField + " too long", 413);
  }
  // Whether the device exists is learned only here, so bad fields for an unknown device get 400 or
  // 413, not 404.
  switch (context.storage.Push().SetTag(*appId, *deviceId, *key, *value, wire::kPushMaxTagsPerDevice,
                                     context.now())) {
    case PushTagChange::UnknownDevice:
      return ReplyText(response, wire::kPushUnknownDevice, 404);
    case PushTagChange::TooManyTags:
      return ReplyText(response,
                       "Too many tags (at most " + std::to_string(wire::kPushMaxTagsPerDevice) + ")", 400);
    case PushTagChange::Stored:
      break;
  }
  ReplyText(response, "OK");
}

HttpResponse PollAnswer(const std::vector<PushNotification>& notifications) {
  HttpResponse response;
  NoStore(response);
  response.SetBody(PushPollBody(notifications), "application/json");
  return response;
}

void Poll(ServerContext& context, PushHub& hub, const HttpRequest& request, Responder respond) {
  HttpResponse refusal;
  NoStore(refusal);
  auto query = FormFields::ParseUrlEncoded(request.query);
  if (!query) {
    ReplyText(refusal, "Malformed query", 400);
    return respond(std::move(refusal));
  }
  auto appId = KnownApp(context, *query, refusal);
  if (!appId) return respond(std::move(refusal));
  auto deviceId = query->Get(wire::kPushDeviceIdField);
  if (!deviceId || !wire::IsPushDeviceId(*deviceId)) {
    ReplyText(refusal, wire::kPushUnknownDevice, 404);
    return respond(std::move(refusal));
  }
  // An absent number takes its default, but one like "12x" or "-1" refuses the whole poll.
  auto ack = PollQueryNumber(*query, wire::kPushAckField, 0);
  auto wait = PollQueryNumber(*query, wire::kPushWaitField, wire::kPushDefaultWaitSeconds);
  if (!ack || !wait) {
    ReplyText(refusal, "Malformed query", 400);
    return respond(std::move(refusal));
  }
  // Read before looking for pending ones, so that the hub looks again for anything queued
  // between the two.
  const std::int64_t seen = context.storage.Push().LatestId();
  // Say the latest id read was 41 and 42 is queued just after this finds nothing: the hub, given
  // 41, still sees 42 as new. Read the other way round, 42 could count as seen and go unnoticed.
  auto pending = context.storage.Push().Take(*appId, *deviceId, *ack, context.now(),
                                                       wire::kPushMaxNotificationsPerPoll);
  // Null means an unknown device; an empty list means a known one with nothing pending.
  if (!pending) {
    ReplyText(refusal, wire::kPushUnknownDevice, 404);
    return respond(std::move(refusal));
  }
  if (!pending->empty() || *wait == 0) return respond(PollAnswer(*pending));
  // A longer wait is cut to the maximum, not refused. Cutting it before the sum also keeps an
  // 18-digit number from overflowing the clock's range.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(std::min<std::int64_t>(*wait, wire::kPushMaxWaitSeconds));
  // The callback may run on the hub's thread after this function has returned, so it owns the
  // responder and captures nothing of the request.
  hub.Wait(*appId, *deviceId, request.clientAddress, *ack, seen, deadline, request.hangUp,
           [respond = std::move(respond)](std::vector<PushNotification> notifications) {
             respond(PollAnswer(notifications));
           });
}

}  // namespace

void AddPushRoutes(Router& router, ServerContext& context, PushHub& hub) {
  router.Post(wire::kPushRegisterPath, [&context](const HttpRequest& request, HttpResponse& response) {
    Register(context, request, response);
  });
  router.Post(wire::kPushTagsPath, [&context](const HttpRequest& request, HttpResponse& response) {
    SetTag(context, request, response);
  });
  // Deferred, because a poll may be answered long after its handler returns.
  router.GetDeferred(wire::kPushPollPath, [&context, &hub](const HttpRequest& request, Responder respond) {
    Poll(context, hub, request, std::move(respond));
  });
}

}  // namespace kivora::server
