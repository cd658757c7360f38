#pragma once
// The app's HTTP client. Requests run on one shared client that the frame loop polls without
// blocking; a task waits for one with `co_await request`.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/image.hpp"
#include "platform/task.hpp"

namespace kivora::platform {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Whether a request counts as the app's: InFlight() counts only Counted ones. The push client's
// long-poll is always open, so anything that waits for the app's requests to end (the automation
// driver's "settle", the window's eager polling) must not wait for it.
enum class Traffic { Counted, Background };

struct FilePart {
  std::string fieldName;    // form field name, e.g. "file"
  std::string fileName;     // file name sent in the part's Content-Disposition
  std::string contentType;  // e.g. "image/jpeg"
  std::vector<std::uint8_t> bytes;
};

// What the client fills in while a request runs. Shared between the client and the Request
// handles; the handle's Release() lets the client forget it.
struct RequestState {
  bool done = false;
  std::string error;  // empty on success
  std::string text;   // the whole body as text
  // The reply's header fields as received (of the final reply, not of a 100 Continue).
  std::vector<std::pair<std::string, std::string>> headers;
  PicturePtr picture;  // for picture requests, once decoded
  float uploadProgress = 0;
  float downloadProgress = 0;
  bool released = false;
};

class Request {
 public:
  Request() = default;
  explicit Request(std::shared_ptr<RequestState> state) : state_(std::move(state)) {}

  bool IsDone() const { return !state_ || state_->done; }
  const std::string& Error() const;
  const std::string& Text() const;
  // The value of the reply's first header of that name, compared without regard to case; empty
  // when there is none.
  std::string Header(std::string_view name) const;
  PicturePtr Picture() const { return state_ ? state_->picture : nullptr; }
  float UploadProgress() const { return state_ ? state_->uploadProgress : 0.0f; }
  float DownloadProgress() const { return state_ ? state_->downloadProgress : 0.0f; }
  // Frees what the client holds for this request; a request still running is aborted.
  void Release();

  auto operator co_await() const {
    auto state = state_;
    return Until([state] { return !state || state->done; });
  }

 private:
  std::shared_ptr<RequestState> state_;
};

class Http {
 public:
  virtual ~Http() = default;
  // application/x-www-form-urlencoded POST; fields in the order given, UTF-8.
  virtual Request PostForm(const std::string& url, const FormFields& fields, Traffic traffic) = 0;
  Request PostForm(const std::string& url, const FormFields& fields) {
    return PostForm(url, fields, Traffic::Counted);
  }
  // GET whose body is kept as text; `query` is sent as the URL's query, encoded as a form is.
  virtual Request GetText(const std::string& url, const FormFields& query, Traffic traffic) = 0;
  // multipart/form-data POST with the text fields first, then the file part.
  virtual Request PostMultipart(const std::string& url, const FormFields& fields, const FilePart& file) = 0;
  // GET whose body is decoded as JPEG into Picture(); a body that does not decode fails.
  virtual Request GetPicture(const std::string& url) = 0;
  // Loads a local picture file by its "file://" address; completes at the next Poll.
  virtual Request LoadLocalPicture(const std::string& fileUrl) = 0;
  // Moves every transfer on without blocking and completes the finished ones.
  virtual void Poll() = 0;
  // Number of Counted requests not yet done.
  virtual int InFlight() const = 0;
};

}  // namespace kivora::platform
