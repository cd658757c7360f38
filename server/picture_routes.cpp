#include "server/jpeg_codec.hpp"
#include "server/account_limits.hpp"
#include "server/patient_sessions.hpp"
#include "server/picture_names.hpp"
#include "server/route_helpers.hpp"
#include "server/routes.hpp"

#include "server/byte_range.hpp"
#include "server/digest.hpp"
#include "server/multipart.hpp"
#include "server/upload_rate.hpp"
#include "wire/session.hpp"
#include "wire/endpoints.hpp"
#include "wire/form_fields.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kivora::server {
namespace {

constexpr std::string_view kJpegSuffix = ".jpg";
// The app scales a picked photo to 1024 pixels on its long side; twice that leaves a margin
// for another client, and caps what one upload can make the server decode.
constexpr int kMaxPhotoSide = 2048;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// If-None-Match holds "*" or a comma-separated list of entity tags, weak ones included.
bool EtagListed(std::string_view header, const std::string& etag) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(',', start);
    if (end == std::string::npos) end = header.size();
    std::string_view item = Trim(header.substr(start, end - start));
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    start = end + 1;
  }
  return false;
}

// The picture's name without ".jpg", or nothing once `response` holds the refusal. A profile
// photo's name is its account's key.
std::optional<std::string> PictureName(PictureFolder folder, std::string_view name, HttpResponse& response) {
  if (!name.empty() && !IsSafePictureName(std::string(name))) {
    ReplyText(response, "Bad picture name", 400);
    return std::nullopt;
  }
  if (!EndsWith(name, kJpegSuffix) || name.size() == kJpegSuffix.size()) {
    ReplyText(response, "Not found", 404);
    return std::nullopt;
  }
  std::string_view stem = name.substr(0, name.size() - kJpegSuffix.size());
  return folder == PictureFolder::Profile ? EmailKey(stem) : std::string(stem);
}

void ReplyWithPicture(const std::shared_ptr<const Picture>& picture, const HttpRequest& request,
                      HttpResponse& response) {
  response.SetHeader("ETag", picture->etag);
  // Clients may keep a copy but must ask again, so a changed photo shows at once.
  response.SetHeader("Cache-Control", "no-cache");
  response.SetHeader("Accept-Ranges", "bytes");
  if (auto match = request.Header("If-None-Match"); match && EtagListed(*match, picture->etag)) {
    response.status = 304;
    return;
  }
  const std::string_view bytes = picture->bytes;
  auto range = request.Header("Range");
  // A range of an older version of the picture would be spliced into the new one: If-Range
  // asks for the range only while the picture is still the one it names.
  if (auto ifRange = request.Header("If-Range"); ifRange && *ifRange != picture->etag) range.reset();
  ByteRange part = range ? ParseByteRange(*range, bytes.size()) : ByteRange{};
  if (part.kind == ByteRange::Kind::Unsatisfiable) {
    response.SetHeader("Content-Range", "bytes */" + std::to_string(bytes.size()));
    return ReplyText(response, "Range not satisfiable", 416);
  }
  std::string_view served = bytes;
  if (part.kind == ByteRange::Kind::Part) {
    response.status = 206;
    response.SetHeader("Content-Range", "bytes " + std::to_string(part.first) + "-" +
                                            std::to_string(part.last) + "/" + std::to_string(bytes.size()));
    served = bytes.substr(part.first, part.last - part.first + 1);
  } else {
    response.status = 200;
  }
  // The cached bytes are sent without a copy; the response keeps them alive.
  response.SetSharedBody(picture, served, "image/jpeg");
}

void RefuseSession(HttpResponse& response, const char* reason) {
  response.SetHeader("WWW-Authenticate", wire::kBearerScheme);
  ReplyText(response, reason, 401);
}

// What the head of an upload shows before its body is read: a well-formed token of a live
// session (or none, where anonymous requests are let through). Whose photo it is, the body
// names; the route checks that against the session once it has it.
bool SessionInHead(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  auto header = request.Header(wire::kAuthorizationHeader);
  if (!header) {
    if (context.settings.sessions.allowAnonymousPersonalRequests) return true;
    RefuseSession(response, "Sign in first: this request needs the patient's session");
    return false;
  }
  auto presented = PresentedTokenHash(*header);
  if (!presented) {
    RefuseSession(response, "Malformed session token");
    return false;
  }
  const std::int64_t now = context.now();
  auto session = context.storage.Sessions().Use(*presented, now, now - context.settings.sessions.idleSeconds);
  if (!session || !ConstantTimeEqual(session->tokenHash, *presented)) {
    RefuseSession(response, "Session ended or unknown: sign in again");
    return false;
  }
  return true;
}

void UploadProfilePhoto(ServerContext& context, UploadRate& rate, const HttpRequest& request,
                        HttpResponse& response) {
  auto boundary = MultipartBoundary(request.Header("Content-Type").value_or(""));
  if (!boundary) return ReplyText(response, "Expected a multipart form", 400);
  auto parts = ParseMultipart(request.body, *boundary);
  if (!parts) return ReplyText(response, "Malformed form", 400);
  auto file = std::find_if(parts->begin(), parts->end(), [](const MultipartPart& part) {
    return part.name == wire::kPhotoFilePart && !part.fileName.empty();
  });
  if (file == parts->end()) return ReplyText(response, "Missing file part", 400);
  // The photo is filed under the account its file name names: the address and ".jpg".
  if (!IsSafePictureName(file->fileName) || !EndsWith(file->fileName, kJpegSuffix)) {
    return ReplyText(response, "Bad file name", 400);
  }
  std::string email = file->fileName.substr(0, file->fileName.size() - kJpegSuffix.size());
  if (!AuthorizePatient(context, request, email, response)) return;
  auto account = context.storage.Accounts().Find(email);
  if (!account) return ReplyText(response, "Email don't exist!", 404);
  if (auto refusal = PhotoRefusal(*account, file->content.size())) return ReplyText(response, *refusal, 413);
  if (!rate.Allow(EmailKey(account->email), context.now())) {
    response.SetHeader("Retry-After", "60");
    return ReplyText(response, "Too many uploads: try again in a minute", 429);
  }
  // This runs on the picture threads, as many as may decode at once.
  if (context.settings.uploads.beforeDecode) context.settings.uploads.beforeDecode();
  JpegCheck check = CheckJpeg(file->content, kMaxPhotoSide);
  if (check == JpegCheck::TooLarge) {
    return ReplyText(response, "Picture larger than " + std::to_string(kMaxPhotoSide) + " pixels", 413);
  }
  if (check == JpegCheck::Incomplete) return ReplyText(response, "Incomplete or damaged JPEG picture", 415);
  if (check != JpegCheck::Ok) return ReplyText(response, "Not a JPEG picture", 415);
  // Filed under the account's key, so the photo is found under any spelling of its address.
  context.pictures.Put(PictureFolder::Profile, EmailKey(account->email),
                       MakePicture(std::move(file->content)));
  ReplyText(response, "Image uploaded");
}

}  // namespace

void AddPictureRoutes(Router& router, ServerContext& context) {
  const std::pair<const char*, PictureFolder> folders[] = {
      {wire::kProfilePicturesPath, PictureFolder::Profile},
      {wire::kMessagePicturesPath, PictureFolder::Messages},
      {wire::kMenuPicturesPath, PictureFolder::Menu}};
  for (auto [prefix, folder] : folders) {
    const std::size_t length = std::strlen(prefix);
    router.GetPrefix(
        prefix,
        [&context, folder = folder, length](const HttpRequest& request, HttpResponse& response) {
          auto name = PictureName(folder, std::string_view(request.path).substr(length), response);
          if (!name) return;
          // A profile photo is personal data; its name is its account's key.
          if (folder == PictureFolder::Profile && !AuthorizePatient(context, request, *name, response))
            return;
          auto picture = context.pictures.Get(folder, *name);
          if (!picture) return ReplyText(response, "Not found", 404);
          ReplyWithPicture(picture, request, response);
        },
        // Shared pictures in memory, and names refused on sight, are answered on the I/O thread.
        [&context, folder = folder, length](const HttpRequest& request, HttpResponse& response) {
          auto name = PictureName(folder, std::string_view(request.path).substr(length), response);
          if (!name) return true;
          // A profile photo is shown only to its patient's session, which the database knows.
          if (folder == PictureFolder::Profile) return false;
          auto picture = context.pictures.Peek(folder, *name);
          if (!picture) return false;
          ReplyWithPicture(picture, request, response);
          return true;
        });
  }
  auto rate = std::make_shared<UploadRate>(context.settings.uploads.perAccountPerMinute);
  router.PostUpload(
      wire::kUploadImageProfilePath,
      [&context, rate](const HttpRequest& request, HttpResponse& response) {
        UploadProfilePhoto(context, *rate, request, response);
      },
      [&context](const HttpRequest& request, HttpResponse& response) {
        return SessionInHead(context, request, response);
      });
}

}  // namespace kivora::server
