#pragma once
// Pictures staff upload: checked to be a whole JPEG or PNG, turned upright as the camera's
// orientation tag says, scaled and cut to the size the app shows, and stored as JPEG.

#include <string>
#include <string_view>
#include <variant>

namespace kivora::server::console {

// The message pictures of the demo content, and the menu picture.
constexpr int kMessagePictureWidth = 640, kMessagePictureHeight = 400;
constexpr int kMenuPictureWidth = 1080, kMenuPictureHeight = 608;
// The largest side taken: a phone camera's photo fits, and one decode holds at most 48 MiB.
constexpr int kUploadedPictureMaxSide = 4096;

struct PictureProblem {
  std::string reason;  // in English, for the page
};

// The JPEG to store: `bytes` decoded, upright, scaled to cover width × height and cut to it
// around the middle. A problem when the bytes are not a whole JPEG or PNG picture or are larger
// than kUploadedPictureMaxSide on a side.
std::variant<std::string, PictureProblem> PrepareUploadedPicture(std::string_view bytes, int width, int height);

}  // namespace kivora::server::console
