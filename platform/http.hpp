#pragma once
// The app's HTTP client. Requests run on one shared client that the frame loop polls without
// blocking; a task waits for one with `co_await request`, and the client wakes it when the
// request completes.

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

class Http;

// What the client fills in while a request runs. The Request handle owns it; the client only
// points at it until the request completes or the handle goes.
struct RequestState {
  std::string error;  // empty on success
  std::string text;   // the whole body as text
  // The reply's header fields as received (of the final reply, not of a 100 Continue).
  std::vector<std::pair<std::string, std::string>> headers;
  PicturePtr picture;  // for picture requests, once decoded
  float uploadProgress = 0;
  float downloadProgress = 0;
  // Completed by the client once everything above is filled in; wakes the task that waits.
  Completion finished;
  // The client that still holds the request; null once it completed or the client went.
  Http* client = nullptr;
};

// A request in flight or its outcome, owned by one handle. Dropping the handle (or assigning
// another request to it) ends the transfer at once and frees what the client holds for it; a
// task waiting on it then resumes in the next task step. Where several readers need one request,
// share the handle itself.
class Request {
 public:
  Request() = default;
  explicit Request(std::unique_ptr<RequestState> state) : state_(std::move(state)) {}
  Request(Request&& other) noexcept = default;
  Request& operator=(Request&& other) noexcept;
  ~Request() { End(); }

  bool IsDone() const { return !state_ || state_->finished.Done(); }
  const std::string& Error() const;
  const std::string& Text() const;
  // The value of the reply's first header of that name, compared without regard to case; empty
  // when there is none.
  std::string Header(std::string_view name) const;
  PicturePtr Picture() const { return state_ ? state_->picture : nullptr; }
  float UploadProgress() const { return state_ ? state_->uploadProgress : 0.0f; }
  float DownloadProgress() const { return state_ ? state_->downloadProgress : 0.0f; }

  // `co_await request`: resumes in the task step after the client reported it done; does not
  // suspend when it is done already.
  detail::CompletionAwaiter operator co_await() const {
    return detail::CompletionAwaiter(state_ ? &state_->finished : nullptr);
  }

 private:
  void End() noexcept;
  std::unique_ptr<RequestState> state_;
};

// A request that is not kept ends at once, so every call that starts one is [[nodiscard]].
class Http {
 public:
  virtual ~Http() = default;
  // application/x-www-form-urlencoded POST; fields in the order given, UTF-8.
  [[nodiscard]] virtual Request PostForm(const std::string& url, const FormFields& fields,
                                         Traffic traffic) = 0;
  [[nodiscard]] Request PostForm(const std::string& url, const FormFields& fields) {
    return PostForm(url, fields, Traffic::Counted);
  }
  // GET whose body is kept as text; `query` is sent as the URL's query, encoded as a form is.
  [[nodiscard]] virtual Request GetText(const std::string& url, const FormFields& query, Traffic traffic) = 0;
  // multipart/form-data POST with the text fields first, then the file part.
  [[nodiscard]] virtual Request PostMultipart(const std::string& url, const FormFields& fields,
                                              const FilePart& file) = 0;
  // GET whose body is decoded as JPEG into Picture(); a body that does not decode fails.
  [[nodiscard]] virtual Request GetPicture(const std::string& url) = 0;
  // Loads a local picture file by its "file://" address; completes at the next Poll.
  [[nodiscard]] virtual Request LoadLocalPicture(const std::string& fileUrl) = 0;
  // Moves every transfer on without blocking and completes the finished ones.
  virtual void Poll() = 0;
  // Number of Counted requests not yet done.
  virtual int InFlight() const = 0;

 protected:
  // The handle of a request this client still holds has gone: stop its transfer now and keep
  // nothing of it. Never called from inside Poll.
  virtual void Forget(RequestState& state) noexcept = 0;

 private:
  friend class Request;
};

}  // namespace kivora::platform
