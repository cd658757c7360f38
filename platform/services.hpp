#pragma once
// Everything the app reaches on the device, handed to the runtime by the frontend.

namespace kivora::platform {

class DebugLog;
class Prefs;
class Files;
class Http;
class Random;
class WallClock;
class UrlOpener;
class ImagePicker;
class PushClient;
class Session;
struct ScreenSize;

struct Services {
  DebugLog* log = nullptr;
  Prefs* prefs = nullptr;
  Files* files = nullptr;
  Http* http = nullptr;
  Random* random = nullptr;
  WallClock* wallClock = nullptr;
  UrlOpener* urlOpener = nullptr;
  ImagePicker* imagePicker = nullptr;
  PushClient* push = nullptr;
  ScreenSize* screen = nullptr;
  // The patient's session with the backend; the HTTP client sends its token.
  Session* session = nullptr;
};

}  // namespace kivora::platform
