#pragma once
// The Http client on libcurl's multi interface, with libcurl loaded by the first request. One
// multi handle drives every transfer; the frame loop calls Poll() once per frame, which never
// blocks. A transfer curl reports done completes its request there, which marks the task waiting
// on it ready. Finished easy handles go back to a small pool so that their TLS session caches
// survive; open connections live in the multi handle's connection cache and serve later requests
// to the same host.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "platform/session.hpp"

namespace kivora::platform {

struct CurlLibrary;

struct CurlHttpOptions {
  long connectTimeoutMs = 15000;
  // A transfer that moves fewer than lowSpeedLimitBytes per second for lowSpeedTimeSeconds is
  // aborted, so that a server that accepts and then stalls cannot hold a task forever.
  long lowSpeedLimitBytes = 1;
  long lowSpeedTimeSeconds = 30;
  // A reply body beyond this size fails the request instead of exhausting memory.
  std::size_t maxBodyBytes = 64u << 20;
  // Off only to measure what connection reuse saves.
  bool reuseConnections = true;
  // A PEM file of the certificate authorities that server certificates must chain to, in place
  // of the system's; for tests against a loopback server with a certificate of their own.
  // Certificates are checked either way.
  std::string caFile;
};

class CurlHttp final : public Http {
 public:
  explicit CurlHttp(CurlHttpOptions options = {});
  ~CurlHttp() override;
  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  using Http::PostForm;
  [[nodiscard]] Request PostForm(const std::string& url, const FormFields& fields, Traffic traffic) override;
  [[nodiscard]] Request GetText(const std::string& url, const FormFields& query, Traffic traffic) override;
  [[nodiscard]] Request PostMultipart(const std::string& url, const FormFields& fields,
                                      const FilePart& file) override;
  [[nodiscard]] Request GetPicture(const std::string& url) override;
  [[nodiscard]] Request LoadLocalPicture(const std::string& fileUrl) override;
  void Poll() override;
  int InFlight() const override;
  // Background requests not yet done.
  int BackgroundInFlight() const;
  // Requests completed so far, of either traffic: a frontend that polls between frames runs a
  // frame only when this moved.
  std::uint64_t Completions() const { return completions_; }

  // Milliseconds until Poll() must run again: 0 when it has work now, -1 when no deadline is
  // pending (nothing runs, or every transfer waits only on its socket).
  int PollTimeoutMs() const;
  // Sleeps until a socket of a transfer is ready, curl's next timeout, or maxMs, whichever comes
  // first; returns at once when nothing runs or Poll() has work now. For a frontend that idles
  // between frames; the frame itself never waits.
  void Wait(int maxMs);

  // Requests to the backend carry this session's token from now on; nullptr: none.
  void SetSession(const Session* session) { session_ = session; }

  // The form body that PostForm sends: name=value pairs joined by "&", both percent-encoded.
  static std::string EncodeForm(const FormFields& fields);

  // Loads and sets up libcurl now, for a frontend with other work to overlap it with (from any
  // thread); without it, the first request does this itself.
  static void LoadLibraryAhead();

 private:
  struct Transfer;
  enum class BodyKind { Text, Picture };

  // libcurl and the multi handle, loaded and made by the first request; false, with the reason,
  // when libcurl cannot be loaded.
  bool EnsureCurl(std::string& error);
  Request Start(const std::string& url, BodyKind kind, Traffic traffic,
                const std::function<bool(Transfer&)>& setUp);
  void* AcquireEasy();
  void RecycleEasy(void* easy);
  std::unique_ptr<RequestState> NewState();
  void Finish(Transfer& transfer, int curlCode);
  // The request is done as it stands: the client lets go of it and its waiting task is woken.
  void Complete(RequestState& state);
  void Fail(RequestState& state, std::string error);
  void Drop(Transfer& transfer);
  void Defer(RequestState& state, std::function<void(RequestState&)> complete,
             Traffic traffic = Traffic::Counted);
  void Forget(RequestState& state) noexcept override;

  CurlHttpOptions options_;
  const Session* session_ = nullptr;
  const CurlLibrary* curl_ = nullptr;
  void* multi_ = nullptr;
  std::vector<std::unique_ptr<Transfer>> transfers_;
  std::vector<void*> idleEasy_;
  // Work that completes at the next Poll rather than inside the call that made the request, so a
  // task's `co_await` always suspends at least once, the same as for a network request.
  struct Deferred {
    RequestState* state = nullptr;
    std::function<void(RequestState&)> complete;
    Traffic traffic = Traffic::Counted;
  };
  std::vector<Deferred> deferred_;
  std::uint64_t completions_ = 0;
};

}  // namespace kivora::platform
