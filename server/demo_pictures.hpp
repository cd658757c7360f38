#pragma once

#include <string>

namespace kivora::server {

// A JPEG made at seed time: soft gradients and patterns, different for every variant, so the
// demo inbox never shows two alike and never a flat colour.
std::string DemoMessagePicture(int variant, int width = 640, int height = 400);
// The main menu's banner: a gradient with soft light spots and a white cross.
std::string DemoMenuPicture(int width = 1080, int height = 608);

}  // namespace kivora::server
