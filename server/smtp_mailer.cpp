#include "server/smtp_mailer.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kivora::server {
namespace {

// How long one poll may sleep; an abort whose wake-up failed is still seen this soon.
constexpr int kPollMs = 1000;

struct Upload {
  std::string text;
  std::size_t offset = 0;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  std::size_t n = std::min(size * count, upload->text.size() - upload->offset);
  std::memcpy(buffer, upload->text.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// The relay is told the bare address; the From header may carry a display name.
std::string EnvelopeAddress(const std::string& header) {
  auto open = header.find('<');
  auto close = header.find('>', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) {
    return header.substr(open, close - open + 1);
  }
  return "<" + header + ">";
}

void Check(CURLcode rc, const char* what) {
  if (rc != CURLE_OK) {
    throw std::runtime_error(std::string("SMTP: ") + what + ": " + curl_easy_strerror(rc));
  }
}

void Check(CURLMcode rc, const char* what) {
  if (rc != CURLM_OK) {
    throw std::runtime_error(std::string("SMTP: ") + what + ": " + curl_multi_strerror(rc));
  }
}

// The easy handle joined to its own multi handle; taken apart in the order libcurl asks for.
class Transfer {
 public:
  Transfer() : easy_(curl_easy_init()), multi_(curl_multi_init()) {
    if (!easy_ || !multi_) {
      Cleanup();
      throw std::runtime_error("SMTP: cannot create a libcurl handle");
    }
  }
  ~Transfer() { Cleanup(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* Easy() { return easy_; }
  CURLM* Multi() { return multi_; }
  void Join() {
    Check(curl_multi_add_handle(multi_, easy_), "adding the transfer");
    joined_ = true;
  }

 private:
  void Cleanup() {
    // Errors here leave nothing to undo; the handles are gone either way.
    if (joined_) curl_multi_remove_handle(multi_, easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (easy_) curl_easy_cleanup(easy_);
  }

  CURL* easy_;
  CURLM* multi_;
  bool joined_ = false;
};

}  // namespace

// libcurl opens and closes the relay connections through these, so the mailer knows them.
struct SmtpSockets {
  static curl_socket_t Open(void* user, curlsocktype, curl_sockaddr* address) {
    auto* mailer = static_cast<SmtpMailer*>(user);
    std::lock_guard lock(mailer->mutex_);
    if (mailer->aborted_) return CURL_SOCKET_BAD;
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    mailer->sockets_.push_back(fd);
    return fd;
  }
  static int Close(void* user, curl_socket_t fd) {
    auto* mailer = static_cast<SmtpMailer*>(user);
    // Under the lock, so that Abort() never shuts down a number the system has handed out
    // again.
    std::lock_guard lock(mailer->mutex_);
    std::erase(mailer->sockets_, fd);
    return ::close(fd);
  }
};

SmtpMailer::SmtpMailer(std::string url, SmtpTimeouts timeouts) : url_(std::move(url)), timeouts_(timeouts) {
  Check(curl_global_init(CURL_GLOBAL_DEFAULT), "initialising libcurl");
}

std::string SmtpMailer::Send(const MailMessage& message) {
  Transfer transfer;
  CURL* curl = transfer.Easy();
  Upload upload{RenderMail(message)};
  std::string from = EnvelopeAddress(message.from);
  std::string to = EnvelopeAddress(message.to);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(
      curl_slist_append(nullptr, to.c_str()), curl_slist_free_all);
  if (!recipients) throw std::runtime_error("SMTP: out of memory");
  char detail[CURL_ERROR_SIZE] = "";
  Check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail), "setting the error buffer");
  Check(curl_easy_setopt(curl, CURLOPT_URL, url_.c_str()), "setting the relay");
  Check(curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str()), "setting the sender");
  Check(curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients.get()), "setting the recipient");
  Check(curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload), "setting the reader");
  Check(curl_easy_setopt(curl, CURLOPT_READDATA, &upload), "setting the reader");
  Check(curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L), "setting the upload");
  // Use TLS whenever the relay offers it; a relay on another host should be smtps://.
  Check(curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY)), "setting TLS");
  const auto connectMs = static_cast<long>(timeouts_.connect.count());
  Check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs), "setting the connect time-out");
  // The whole transfer is bounded, so every read and write of it is.
  Check(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count())),
        "setting the time-out");
  Check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L), "turning off signals");
  Check(curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &SmtpSockets::Open), "setting sockets");
  Check(curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this), "setting sockets");
  Check(curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &SmtpSockets::Close), "setting sockets");
  Check(curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this), "setting sockets");
  transfer.Join();

  {
    std::lock_guard lock(mutex_);
    if (aborted_) throw std::runtime_error("SMTP: stopped before sending");
    inFlight_.push_back(transfer.Multi());
  }
  struct Untrack {
    SmtpMailer& owner;
    void* multi;
    ~Untrack() {
      std::lock_guard lock(owner.mutex_);
      std::erase(owner.inFlight_, multi);
    }
  } untrack{*this, transfer.Multi()};

  int running = 1;
  while (true) {
    Check(curl_multi_perform(transfer.Multi(), &running), "running the transfer");
    if (running == 0) break;
    Check(curl_multi_poll(transfer.Multi(), nullptr, 0, kPollMs, nullptr), "waiting on the relay");
    std::lock_guard lock(mutex_);
    if (aborted_) throw std::runtime_error("SMTP: sending stopped by shutdown");
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  int left = 0;
  while (CURLMsg* info = curl_multi_info_read(transfer.Multi(), &left)) {
    if (info->msg == CURLMSG_DONE) {
      result = info->data.result;
      done = true;
    }
  }
  if (!done) throw std::runtime_error("SMTP: the transfer ended without a result");
  if (result != CURLE_OK) {
    std::string text = std::string("SMTP: ") + curl_easy_strerror(result);
    if (detail[0] != '\0') text += std::string(" (") + detail + ")";
    throw std::runtime_error(text);
  }
  // The relay's address without any credentials of the URL.
  auto at = url_.rfind('@');
  auto scheme = url_.find("://");
  std::string relay = at != std::string::npos && scheme != std::string::npos
                          ? url_.substr(0, scheme + 3) + url_.substr(at + 1)
                          : url_;
  return relay;
}

void SmtpMailer::Abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  // Every read and write on them fails from now on, so nothing waits on the relay any more.
  for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  // A failed wake-up only delays the end to the next poll time-out.
  for (void* multi : inFlight_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

}  // namespace kivora::server
