#pragma once

#include <optional>
#include <string>

namespace kivora::server {

enum class PictureFolder { Profile, Messages, Menu };

struct Picture {
  std::string bytes;
  std::string etag;
};

// Pictures live in the database, so that every instance on it serves the same bytes.
class PictureStore {
 public:
  virtual ~PictureStore() = default;
  virtual void Put(PictureFolder folder, const std::string& name, const Picture& picture) = 0;
  virtual std::optional<Picture> Get(PictureFolder folder, const std::string& name) = 0;
};

}  // namespace kivora::server
