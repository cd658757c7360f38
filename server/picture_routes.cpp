#include "server/jpeg_codec.hpp"
#include "server/picture_names.hpp"
#include "server/route_helpers.hpp"
#include "server/routes.hpp"

#include <memory>

namespace kivora::server {
namespace {

constexpr std::string_view kJpegSuffix = ".jpg";

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// If-None-Match holds "*" or a comma-separated list of entity tags, weak ones included.
bool EtagListed(const std::string& header, const std::string& etag) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(',', start);
    if (end == std::string::npos) end = header.size();
    std::string_view item(header.data() + start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    start = end + 1;
  }
  return false;
}

void ServePicture(ServerContext& context, PictureFolder folder, const httplib::Request& request,
                  httplib::Response& response) {
  const std::string& name = request.matches[1].str();
  if (!name.empty() && !IsSafePictureName(name)) return ReplyText(response, "Bad picture name", 400);
  if (!EndsWith(name, kJpegSuffix) || name.size() == kJpegSuffix.size()) return ReplyText(response, "Not found", 404);
  auto picture =
      context.pictures.Get(folder, name.substr(0, name.size() - kJpegSuffix.size()));
  if (!picture) return ReplyText(response, "Not found", 404);

  response.set_header("ETag", picture->etag);
  // Clients may keep a copy but must ask again, so a changed photo shows at once.
  response.set_header("Cache-Control", "no-cache");
  if (request.has_header("If-None-Match") &&
      EtagListed(request.get_header_value("If-None-Match"), picture->etag)) {
    response.status = 304;
    // FIXME: the HTTP library adds "Content-Length: 0" to a 304; the picture's own length
    // would be the correct value, but some clients then wait for a body that never comes.
    return;
  }
  response.status = 200;
  // The cached bytes are streamed without a copy; the provider keeps them alive.
  response.set_content_provider(
      picture->bytes.size(), "image/jpeg",
      [picture](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(picture->bytes.data() + offset, length);
      });
}

void UploadProfilePhoto(ServerContext& context, const httplib::Request& request,
                        httplib::Response& response) {
  if (!request.is_multipart_form_data()) return ReplyText(response, "Expected a multipart form", 400);
  if (!request.has_file("file")) return ReplyText(response, "Missing file part", 400);
  auto file = request.get_file_value("file");
  // The photo is filed under the account its file name names: the address and ".jpg".
  if (!IsSafePictureName(file.filename) || !EndsWith(file.filename, kJpegSuffix)) {
    return ReplyText(response, "Bad file name", 400);
  }
  std::string email = file.filename.substr(0, file.filename.size() - kJpegSuffix.size());
  if (!context.storage.FindAccount(email)) return ReplyText(response, "Email don't exist!", 404);
  if (!IsJpeg(file.content)) return ReplyText(response, "Not a JPEG picture", 415);
  context.pictures.Put(PictureFolder::Profile, email, MakePicture(std::move(file.content)));
  ReplyText(response, "Image uploaded");
}

}  // namespace

void AddPictureRoutes(httplib::Server& server, ServerContext& context) {
  const std::pair<const char*, PictureFolder> folders[] = {
      {"/backend/Images/Profile/(.*)", PictureFolder::Profile},
      {"/backend/Images/Messages/(.*)", PictureFolder::Messages},
      {"/backend/Images/Menu/(.*)", PictureFolder::Menu}};
  for (auto [pattern, folder] : folders) {
    server.Get(pattern, [&context, folder = folder](const httplib::Request& request,
                                                    httplib::Response& response) {
      ServePicture(context, folder, request, response);
    });
  }
  server.Post(LiteralPath("/backend/UploadImageProfile.php"),
              [&context](const httplib::Request& request, httplib::Response& response) {
                UploadProfilePhoto(context, request, response);
              });
}

}  // namespace kivora::server
