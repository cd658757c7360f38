#include "platform/curl_http.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/curl_library.hpp"

namespace kivora::platform {

namespace {

constexpr std::size_t kMaxIdleEasy = 8;
constexpr std::string_view kFileScheme = "file://";

// Phrases for servers that send a bare status line ("HTTP/1.1 404") and for HTTP/2, which has no
// phrase on the wire.
const char* StandardReason(long code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string StatusError(long code, const std::string& reason) {
  std::string text = std::to_string(code);
  const std::string phrase = reason.empty() ? StandardReason(code) : reason;
  if (!phrase.empty()) text += " " + phrase;
  return text;
}

PicturePtr DecodePicture(std::span<const std::uint8_t> bytes, std::string& error) {
  std::string reason;
  auto image = DecodeJpeg(bytes, &reason);
  if (!image) {
    error = "picture does not decode as JPEG: " + reason;
    return nullptr;
  }
  // The JPEG stays beside the pixels: a display-only copy is drawn from it at its drawn size.
  return MakePicture(std::move(*image),
                     std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

}  // namespace

struct CurlHttp::Transfer {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  RequestState* state = nullptr;  // owned by the Request handle, which tells the client when it goes
  BodyKind kind = BodyKind::Text;
  Traffic traffic = Traffic::Counted;
  std::size_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
  std::string body;
  std::string postBody;                                           // the form body; curl reads it in place
  std::string reason;                                             // phrase of the last status line
  std::vector<std::pair<std::string, std::string>> replyHeaders;  // of the last status line
  curl_mime* mime = nullptr;
  curl_slist* headers = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (self.body.size() + length > self.maxBodyBytes) {
      self.bodyTooLarge = true;
      return CURL_WRITEFUNC_ERROR;
    }
    self.body.append(data, length);
    return length;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    // Every status line starts a new header block (100 Continue, redirects); only the last one's
    // phrase describes the reply.
    if (line.starts_with("HTTP/")) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      self.reason.clear();
      const size_t codeStart = line.find(' ');
      if (codeStart != std::string_view::npos) {
        const size_t phraseStart = line.find(' ', codeStart + 1);
        if (phraseStart != std::string_view::npos) {
          std::string_view phrase = line.substr(phraseStart + 1);
          while (!phrase.empty() && phrase.front() == ' ') phrase.remove_prefix(1);
          while (!phrase.empty() && phrase.back() == ' ') phrase.remove_suffix(1);
          self.reason.assign(phrase);
        }
      }
      self.replyHeaders.clear();
      return length;
    }
    // "Name: value"; the blank line that ends the block and folded lines (obsolete) have no colon
    // at a place that could start a value and are passed over.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
      return length;
    std::string_view value = line.substr(colon + 1);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    self.replyHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return length;
  }

  static int OnProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                        curl_off_t upNow) {
    auto& self = *static_cast<Transfer*>(user);
    auto fraction = [](curl_off_t now, curl_off_t total) {
      if (total <= 0) return 0.0f;
      return std::clamp(static_cast<float>(static_cast<double>(now) / static_cast<double>(total)), 0.0f,
                        1.0f);
    };
    self.state->uploadProgress = fraction(upNow, upTotal);
    self.state->downloadProgress = fraction(downNow, downTotal);
    return 0;
  }
};

CurlHttp::CurlHttp(CurlHttpOptions options) : options_(options) {}

void CurlHttp::LoadLibraryAhead() {
  std::string error;  // a failure is told again to the first request
  (void)LoadCurlLibrary(error);
}

bool CurlHttp::EnsureCurl(std::string& error) {
  if (multi_) return true;
  // Loaded and set up with the first request rather than at start: libcurl brings a few dozen
  // libraries and its global set-up brings up TLS, which a start that sends nothing (or not yet)
  // need not wait for.
  curl_ = LoadCurlLibrary(error);
  if (!curl_) return false;
  multi_ = curl_->multiInit();
  if (!multi_) {
    std::fputs("kivora: curl_multi_init failed\n", stderr);
    std::abort();
  }
  return true;
}

CurlHttp::~CurlHttp() {
  // Handles that outlive the client keep a finished request and no pointer back to it.
  for (auto& transfer : transfers_) {
    Drop(*transfer);
    Fail(*transfer->state, "the HTTP client was shut down");
  }
  transfers_.clear();
  for (auto& deferred : std::exchange(deferred_, {})) Fail(*deferred.state, "the HTTP client was shut down");
  for (void* easy : idleEasy_) curl_->easyCleanup(easy);
  if (multi_) curl_->multiCleanup(multi_);
}

std::string CurlHttp::EncodeForm(const FormFields& fields) {
  // Every byte but the unreserved ones (RFC 3986: letters, digits, "-", ".", "_", "~") as %XX.
  auto append = [](std::string& out, const std::string& text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '.' || c == '_' || c == '~';
      if (unreserved) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
      }
    }
  };
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    append(body, name);
    body += '=';
    append(body, value);
  }
  return body;
}

void* CurlHttp::AcquireEasy() {
  if (!idleEasy_.empty()) {
    void* easy = idleEasy_.back();
    idleEasy_.pop_back();
    return easy;
  }
  return curl_->easyInit();
}

void CurlHttp::RecycleEasy(void* easy) {
  if (idleEasy_.size() >= kMaxIdleEasy) {
    curl_->easyCleanup(easy);
    return;
  }
  // Reset keeps the handle's TLS session and DNS caches; every option is set again on reuse.
  curl_->easyReset(easy);
  idleEasy_.push_back(easy);
}

void CurlHttp::Defer(RequestState& state, std::function<void(RequestState&)> complete, Traffic traffic) {
  deferred_.push_back({&state, std::move(complete), traffic});
}

std::unique_ptr<RequestState> CurlHttp::NewState() {
  auto state = std::make_unique<RequestState>();
  state->client = this;
  return state;
}

void CurlHttp::Complete(RequestState& state) {
  state.client = nullptr;
  ++completions_;
  state.finished.Complete();
}

void CurlHttp::Fail(RequestState& state, std::string error) {
  state.error = std::move(error);
  state.client = nullptr;
  state.finished.Complete();
}

void CurlHttp::Forget(RequestState& state) noexcept {
  auto transfer = std::find_if(transfers_.begin(), transfers_.end(),
                               [&state](const std::unique_ptr<Transfer>& t) { return t->state == &state; });
  if (transfer != transfers_.end()) {
    // Removing a running transfer from the multi handle closes its connection.
    Drop(**transfer);
    transfers_.erase(transfer);
  }
  std::erase_if(deferred_, [&state](const Deferred& item) { return item.state == &state; });
  state.client = nullptr;
}

Request CurlHttp::Start(const std::string& url, BodyKind kind, Traffic traffic,
                        const std::function<bool(Transfer&)>& setUp) {
  std::unique_ptr<RequestState> state = NewState();
  if (std::string error; !EnsureCurl(error)) {
    Defer(
        *state, [error](RequestState& s) { s.error = error; }, traffic);
    return Request(std::move(state));
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->state = state.get();
  transfer->kind = kind;
  transfer->traffic = traffic;
  transfer->maxBodyBytes = options_.maxBodyBytes;
  transfer->curl = curl_;
  transfer->easy = AcquireEasy();
  if (!transfer->easy) {
    Defer(
        *state, [](RequestState& s) { s.error = "could not create a transfer"; }, traffic);
    return Request(std::move(state));
  }

  CURL* easy = transfer->easy;
  Transfer* raw = transfer.get();
  bool ok = curl_->easySetopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
  // Only web addresses go over the network; local files have LoadLocalPicture.
  ok = ok && curl_->easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  curl_->easySetopt(easy, CURLOPT_PRIVATE, raw);
  curl_->easySetopt(easy, CURLOPT_ERRORBUFFER, raw->errorBuffer);
  curl_->easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_->easySetopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_->easySetopt(easy, CURLOPT_WRITEDATA, raw);
  curl_->easySetopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_->easySetopt(easy, CURLOPT_HEADERDATA, raw);
  curl_->easySetopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_->easySetopt(easy, CURLOPT_XFERINFODATA, raw);
  curl_->easySetopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_->easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
  curl_->easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedLimitBytes);
  curl_->easySetopt(easy, CURLOPT_LOW_SPEED_TIME, options_.lowSpeedTimeSeconds);
  curl_->easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_->easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) {
    ok = ok && curl_->easySetopt(easy, CURLOPT_CAINFO, options_.caFile.c_str()) == CURLE_OK;
  }
  curl_->easySetopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_->easySetopt(easy, CURLOPT_FORBID_REUSE, options_.reuseConnections ? 0L : 1L);
  // The backend answers in one round trip; waiting for a "100 Continue" that a server may never
  // send would delay every larger post by a second.
  raw->headers = curl_->slistAppend(nullptr, "Expect:");
  // The patient's token goes to the backend alone; a request that cannot carry it is not sent
  // without it.
  if (const std::string authorization = session_ ? session_->AuthorizationFor(url) : "";
      !authorization.empty()) {
    curl_slist* extended = raw->headers ? curl_->slistAppend(raw->headers, authorization.c_str()) : nullptr;
    if (extended) raw->headers = extended;
    ok = ok && extended;
    // Never to a proxy on the way (libcurl's default since 7.42.1, said here for the record).
    ok = ok && curl_->easySetopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) == CURLE_OK;
  }
  ok = ok && raw->headers && curl_->easySetopt(easy, CURLOPT_HTTPHEADER, raw->headers) == CURLE_OK;
  ok = ok && setUp(*raw);

  if (!ok) {
    Drop(*raw);
    Defer(
        *state, [url](RequestState& s) { s.error = "invalid request to " + url; }, traffic);
    return Request(std::move(state));
  }
  const CURLMcode added = curl_->multiAddHandle(multi_, easy);
  if (added != CURLM_OK) {
    Drop(*raw);
    Defer(
        *state, [error = std::string(curl_->multiStrerror(added))](RequestState& s) { s.error = error; }, traffic);
    return Request(std::move(state));
  }
  transfers_.push_back(std::move(transfer));
  // The exchange starts now rather than at the next frame's poll: a task that asks for its next
  // request as soon as a reply arrives would otherwise wait a loop turn before anything is sent.
  // What this transfer does is only reported by Poll, and a failure here is met again there.
  int running = 0;
  (void)curl_->multiPerform(multi_, &running);
  return Request(std::move(state));
}

Request CurlHttp::PostForm(const std::string& url, const FormFields& fields, Traffic traffic) {
  return Start(url, BodyKind::Text, traffic, [&fields](Transfer& t) {
    t.postBody = EncodeForm(fields);
    return t.curl->easySetopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(t.postBody.size())) == CURLE_OK &&
           t.curl->easySetopt(t.easy, CURLOPT_POSTFIELDS, t.postBody.c_str()) == CURLE_OK;
  });
}

Request CurlHttp::PostMultipart(const std::string& url, const FormFields& fields, const FilePart& file) {
  return Start(url, BodyKind::Text, Traffic::Counted, [&fields, &file](Transfer& t) {
    t.mime = t.curl->mimeInit(t.easy);
    if (!t.mime) return false;
    bool ok = true;
    for (const auto& [name, value] : fields) {
      curl_mimepart* part = t.curl->mimeAddpart(t.mime);
      ok = ok && part && t.curl->mimeName(part, name.c_str()) == CURLE_OK &&
           t.curl->mimeData(part, value.data(), value.size()) == CURLE_OK;
    }
    curl_mimepart* part = t.curl->mimeAddpart(t.mime);
    ok = ok && part && t.curl->mimeName(part, file.fieldName.c_str()) == CURLE_OK &&
         t.curl->mimeData(part, reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()) ==
             CURLE_OK &&
         t.curl->mimeFilename(part, file.fileName.c_str()) == CURLE_OK &&
         t.curl->mimeType(part, file.contentType.empty() ? "application/octet-stream"
                                                       : file.contentType.c_str()) == CURLE_OK;
    return ok && t.curl->easySetopt(t.easy, CURLOPT_MIMEPOST, t.mime) == CURLE_OK;
  });
}

Request CurlHttp::GetPicture(const std::string& url) {
  return Start(url, BodyKind::Picture, Traffic::Counted,
               [](Transfer& t) { return t.curl->easySetopt(t.easy, CURLOPT_HTTPGET, 1L) == CURLE_OK; });
}

Request CurlHttp::GetText(const std::string& url, const FormFields& query, Traffic traffic) {
  return Start(query.empty() ? url : url + "?" + EncodeForm(query), BodyKind::Text, traffic,
               [](Transfer& t) { return t.curl->easySetopt(t.easy, CURLOPT_HTTPGET, 1L) == CURLE_OK; });
}

Request CurlHttp::LoadLocalPicture(const std::string& fileUrl) {
  std::unique_ptr<RequestState> state = NewState();
  std::string path = fileUrl.starts_with(kFileScheme) ? fileUrl.substr(kFileScheme.size()) : fileUrl;
  const std::size_t maxBytes = options_.maxBodyBytes;
  Defer(*state, [path = std::move(path), maxBytes](RequestState& s) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      s.error = "cannot open " + path + ": " + std::strerror(errno);
      return;
    }
    std::vector<std::uint8_t> bytes;
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      bytes.insert(bytes.end(), buffer, buffer + in.gcount());
      if (bytes.size() > maxBytes) {
        s.error = "cannot read " + path + ": file too large";
        return;
      }
    }
    if (in.bad()) {
      s.error = "cannot read " + path;
      return;
    }
    s.downloadProgress = 1;
    s.picture = DecodePicture(bytes, s.error);
  });
  return Request(std::move(state));
}

void CurlHttp::Drop(Transfer& transfer) {
  if (transfer.easy) {
    // A handle the multi handle refuses to let go of cannot safely serve another request.
    if (curl_->multiRemoveHandle(multi_, transfer.easy) == CURLM_OK) {
      RecycleEasy(transfer.easy);
    } else {
      curl_->easyCleanup(transfer.easy);
    }
    transfer.easy = nullptr;
  }
  curl_->mimeFree(transfer.mime);
  transfer.mime = nullptr;
  curl_->slistFreeAll(transfer.headers);
  transfer.headers = nullptr;
}

void CurlHttp::Finish(Transfer& transfer, int curlCode) {
  RequestState& state = *transfer.state;
  const auto code = static_cast<CURLcode>(curlCode);
  long status = 0;
  curl_->easyGetinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    if (transfer.bodyTooLarge) {
      state.error = "reply larger than " + std::to_string(transfer.maxBodyBytes) + " bytes";
    } else {
      state.error = transfer.errorBuffer[0] ? transfer.errorBuffer : curl_->easyStrerror(code);
    }
  } else if (status >= 400) {
    state.error = StatusError(status, transfer.reason);
  }

  if (transfer.kind == BodyKind::Picture) {
    if (state.error.empty()) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(transfer.body.data());
      state.picture = DecodePicture({data, transfer.body.size()}, state.error);
    }
  } else {
    state.text = std::move(transfer.body);
  }
  state.headers = std::move(transfer.replyHeaders);
  if (state.error.empty()) {
    state.uploadProgress = 1;
    state.downloadProgress = 1;
  }
  Complete(state);
}

void CurlHttp::Poll() {
  // Work deferred by calls made during this frame waits for the next Poll. Completing wakes
  // tasks but runs none, so nothing can start or drop a request inside this loop.
  for (auto& item : std::exchange(deferred_, {})) {
    item.complete(*item.state);
    Complete(*item.state);
  }

  if (transfers_.empty()) return;
  int running = 0;
  const CURLMcode performed = curl_->multiPerform(multi_, &running);
  if (performed != CURLM_OK) {
    // The multi handle is unusable; fail what it carried rather than leave tasks waiting.
    for (auto& transfer : transfers_) {
      Drop(*transfer);
      Fail(*transfer->state, curl_->multiStrerror(performed));
    }
    transfers_.clear();
    return;
  }

  int queued = 0;
  while (CURLMsg* message = curl_->multiInfoRead(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* finished = nullptr;
    curl_->easyGetinfo(message->easy_handle, CURLINFO_PRIVATE, &finished);
    const CURLcode result = message->data.result;
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [finished](const std::unique_ptr<Transfer>& t) { return t.get() == finished; });
    if (it == transfers_.end()) continue;
    Finish(**it, result);
    Drop(**it);
    transfers_.erase(it);
  }
}

namespace {

template <typename Deferred, typename Transfers>
int Running(const Deferred& deferred, const Transfers& transfers, Traffic traffic) {
  auto running = [traffic](const auto& item) { return item.traffic == traffic; };
  int count = 0;
  for (const auto& item : deferred) count += running(item) ? 1 : 0;
  for (const auto& transfer : transfers) count += running(*transfer) ? 1 : 0;
  return count;
}

}  // namespace

int CurlHttp::InFlight() const { return Running(deferred_, transfers_, Traffic::Counted); }

int CurlHttp::BackgroundInFlight() const { return Running(deferred_, transfers_, Traffic::Background); }

int CurlHttp::PollTimeoutMs() const {
  if (!deferred_.empty()) return 0;
  if (transfers_.empty()) return -1;
  long timeoutMs = -1;
  if (curl_->multiTimeout(multi_, &timeoutMs) != CURLM_OK) return 0;
  return static_cast<int>(timeoutMs);
}

void CurlHttp::Wait(int maxMs) {
  if (maxMs <= 0 || !deferred_.empty() || transfers_.empty()) return;
  int ready = 0;
  // An error here only shortens the sleep; the next Poll reports what is wrong.
  curl_->multiPoll(multi_, nullptr, 0, maxMs, &ready);
}

}  // namespace kivora::platform
