#include "server/health.hpp"
#include "server/reply_cache.hpp"
#include "server/route_helpers.hpp"
#include "server/routes.hpp"
#include "server/wire_format.hpp"
#include "wire/endpoints.hpp"
#include "wire/form_fields.hpp"

#include <charconv>
#include <memory>

namespace kivora::server {
namespace {

void AppendMessage(std::string& out, const Message& message) {
  AppendFields(out,
               {std::to_string(message.id), SanitizeForMessageMarker(message.title),
                SanitizeForMessageMarker(message.pictureName), SanitizeForMessageMarker(message.text)},
               kMessageMarker);
}

// Digits only, as the app writes ids and years; anything else is not a number.
std::optional<std::int64_t> ParseDecimal(const std::string& text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.front() == '-') {
    return std::nullopt;
  }
  return value;
}

// The message list of a language is the same for everyone and kept rendered for a short time.
// With `peekOnly` a list not in memory is left alone and false returned, so the caller can
// render it where waiting on storage does no harm.
bool Messages(ServerContext& context, ReplyCache& cache, const HttpRequest& request, HttpResponse& response,
              bool peekOnly) {
  auto form = ReadForm(request, response);
  if (!form) return true;
  auto language = form->Get(wire::kLanguage);
  if (!language) {
    ReplyText(response, "");
    return true;
  }
  const std::string content = ContentLanguage(*language);
  auto reply = peekOnly ? cache.Peek(content) : cache.Get(content, [&] {
    std::string out;
    for (const auto& message : context.storage.Content().ListMessages(content)) AppendMessage(out, message);
    return out;
  });
  if (!reply) return false;
  // The cached text is sent without a copy.
  response.SetSharedBody(reply, *reply, "text/plain; charset=utf-8");
  return true;
}

void GetFavorites(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  auto form = ReadForm(request, response);
  if (!form) return;
  // Ids are unique across both languages, so the id alone names the message; the posted
  // language is not needed to find it.
  auto idText = form->Get(wire::kIdFavorite);
  auto id = idText ? ParseDecimal(*idText, 18) : std::nullopt;
  auto message = id ? context.storage.Content().FindMessage(*id) : std::nullopt;
  std::string out;
  if (message) AppendMessage(out, *message);
  ReplyText(response, out);
}

void NewBotika(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  auto form = ReadForm(request, response);
  if (!form) return;
  auto monthName = form->Get(wire::kMonth);
  auto yearText = form->Get(wire::kYear);
  auto month = monthName ? MonthFromName(*monthName) : std::nullopt;
  auto year = yearText ? ParseDecimal(*yearText, 4) : std::nullopt;
  std::string out;
  if (month && year) {
    for (const auto& pharmacy : context.storage.Content().ListPharmacies(static_cast<int>(*year), *month)) {
      AppendFields(out,
                   {SanitizeForFieldMarker(pharmacy.fields[0]), SanitizeForFieldMarker(pharmacy.fields[1]),
                    SanitizeForFieldMarker(pharmacy.fields[2]), SanitizeForFieldMarker(pharmacy.fields[3])},
                   kFieldMarker);
    }
  }
  ReplyText(response, out);
}

void TextPageRoute(ServerContext& context, TextPage page, const HttpRequest& request,
                   HttpResponse& response) {
  auto form = ReadForm(request, response);
  if (!form) return;
  auto language = form->Get(wire::kLanguage);
  auto text = language ? context.storage.Content().GetText(page, ContentLanguage(*language)) : std::nullopt;
  ReplyText(response, text.value_or(""));
}

}  // namespace

void AddContentRoutes(Router& router, ServerContext& context) {
  using Handler = void (*)(ServerContext&, const HttpRequest&, HttpResponse&);
  auto route = [&](const char* path, Handler handler) {
    router.Post(path, [&context, handler](const HttpRequest& request, HttpResponse& response) {
      handler(context, request, response);
    });
  };
  auto messageLists = std::make_shared<ReplyCache>(context.settings.contentCacheTime, &context.storage.Changes());
  router.Post(
      wire::kMessagesPath,
      [&context, messageLists](const HttpRequest& request, HttpResponse& response) {
        Messages(context, *messageLists, request, response, false);
      },
      BodyKind::Form,
      [&context, messageLists](const HttpRequest& request, HttpResponse& response) {
        return Messages(context, *messageLists, request, response, true);
      });
  route(wire::kGetFavoritesPath, GetFavorites);
  route(wire::kNewBotikaPath, NewBotika);
  router.Post(wire::kGetGeneralInfoPath, [&context](const HttpRequest& request, HttpResponse& response) {
    TextPageRoute(context, TextPage::GeneralInfo, request, response);
  });
  router.Post(wire::kGetPrivacyPath, [&context](const HttpRequest& request, HttpResponse& response) {
    TextPageRoute(context, TextPage::Privacy, request, response);
  });
  // For load balancers: 200 while the storage answers, 503 otherwise. Between the database's
  // answers (at most one a second) it is answered from memory on the I/O thread, so it is also
  // the front's ceiling for benchmarks.
  auto health = std::make_shared<StorageHealth>(context.storage, context.notice);
  auto reply = [](bool answers, HttpResponse& response) {
    if (answers)
      ReplyText(response, "ok");
    else
      ReplyText(response, "Storage unavailable", 503);
  };
  router.Get(
      "/healthz",
      [health, reply](const HttpRequest&, HttpResponse& response) { reply(health->Answers(), response); },
      [health, reply](const HttpRequest&, HttpResponse& response) {
        auto fresh = health->Fresh();
        if (fresh) reply(*fresh, response);
        return fresh.has_value();
      });
}

}  // namespace kivora::server
