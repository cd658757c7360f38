#pragma once

#include <string_view>

namespace kivora::server {

// The one menu picture, served as Images/Menu/imagemenu.jpg.
constexpr const char* kMenuPictureName = "imagemenu";

// A file name that stays inside its picture folder: no separators, no "..", no leading dot,
// no control characters, valid UTF-8, at most 255 bytes.
bool IsSafePictureName(std::string_view name);

// An address that can be an account's identity: it must also name the account's photo
// file and sit in a ";"-separated record and a mail header unchanged.
bool IsAcceptableEmail(std::string_view email);

}  // namespace kivora::server
