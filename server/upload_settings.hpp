#pragma once

#include <functional>

namespace kivora::server {

// How photo uploads are admitted (server/README.md, "Bad input"); the threads that decode them
// are HttpLimits::pictureThreads.
struct UploadSettings {
  // Uploads one account may make in any 60 seconds on one instance (429 past it). Decoding is
  // each instance's own work, so each counts its own; the app sends one when a patient picks
  // a new photo.
  unsigned perAccountPerMinute = 10;
  // Runs on the picture thread just before each decode; empty in service. Tests hold decodes
  // with it.
  std::function<void()> beforeDecode;
};

}  // namespace kivora::server
