#pragma once
// What every backend flow shares: the disconnect and progress overlays, the form exchange, the
// transfer flags and the progress tasks that show a transfer on the overlay.

#include <functional>
#include <string>

#include "app/backend/flow_part.hpp"
#include "app/backend/shared_request.hpp"
#include "platform/http.hpp"
#include "platform/task.hpp"

namespace kivora::platform {
class Binder;
class Widget;
}  // namespace kivora::platform

namespace kivora::app {

class FlowHost;

class BackendExchange final : public FlowPart {
 public:
  explicit BackendExchange(FlowHost& host) : FlowPart(host), host_(host) {}
  BackendExchange(const BackendExchange&) = delete;
  BackendExchange& operator=(const BackendExchange&) = delete;
  void Bind(platform::Binder& binder) override;

  // Set while a transfer of that kind runs; plain shared flags, so the first transfer of a kind
  // to finish clears its flag for every other one still running.
  bool isDownload = false;
  bool isUpload = false;
  platform::Widget* canvasDisconnect = nullptr;
  platform::Widget* canvasProgress = nullptr;
  platform::Widget* textProgress = nullptr;
  platform::Widget* sliderProgress = nullptr;

  // Progress tasks, each started with the request whose progress it shows; they own a share of
  // it, so it stays readable after the flow that sent it has moved on.
  platform::Task UpProgress(SharedRequest request);
  platform::Task DownProgress(SharedRequest request);
  platform::Task progress(SharedRequest request);

  // How a form post shows its progress: which flag it sets, whether the progress overlay is
  // shown, and which progress task runs.
  enum class Exchange {
    Quiet,                 // no flag, no overlay
    Upload,                // isUpload, overlay, UpProgress
    Download,              // isDownload, overlay, no progress task
    DownloadWithProgress,  // isDownload, overlay, DownProgress
  };
  // What a failed post does besides logging the error and showing the disconnect overlay.
  enum class OnFailure { Disconnect, FallBackToEnglish };

  // The outcome of a post: `ok` once the reply arrived (and was logged); on failure the error was
  // logged and the disconnect overlay shown.
  struct Reply {
    bool ok = false;
    SharedRequest request;
    const std::string& Text() const { return request->Text(); }
  };
  // `Reply reply = co_await PostForm(…)`: the post is sent and its progress display started when
  // PostForm is called; the await ends the progress display and reports the outcome.
  class [[nodiscard]] PendingReply {
   public:
    bool await_ready() const noexcept { return received_.await_ready(); }
    void await_suspend(platform::Task::Handle handle) { received_.await_suspend(handle); }
    Reply await_resume();

   private:
    friend class BackendExchange;
    PendingReply(BackendExchange& exchange, SharedRequest request, Exchange kind, OnFailure onFailure)
        : exchange_(exchange), received_(std::move(request)), kind_(kind), onFailure_(onFailure) {}
    BackendExchange& exchange_;
    Received received_;
    Exchange kind_;
    OnFailure onFailure_;
  };
  // What the backend's 401 does: it no longer accepts the patient's session (revoked, ended, or
  // none sent), so the patient signs in again instead of seeing the disconnect overlay. Set by the
  // part that owns the sign-in; a backend without sessions never answers 401.
  std::function<void()> onSessionRefused;
  // Whether the failed `request` was refused for its session; if so, onSessionRefused has run.
  bool EndsSession(const platform::Request& request);

  PendingReply PostForm(const std::string& url, const platform::FormFields& fields, Exchange exchange,
                        OnFailure onFailure = OnFailure::Disconnect);
  PendingReply PostMultipart(const std::string& url, const platform::FormFields& fields,
                             const platform::FilePart& file, Exchange exchange,
                             OnFailure onFailure = OnFailure::Disconnect);

 private:
  PendingReply Send(platform::Request request, Exchange exchange, OnFailure onFailure);
  // Ends the progress display; logs the error (and fails) or the reply (and succeeds).
  bool ReceiveForm(const platform::Request& request, Exchange exchange, OnFailure onFailure);

  enum class TransferDirection { Up, Down };
  enum class SliderFollows { No, Yes };
  // The loop every progress task runs while `flag` (isUpload or isDownload) stays set.
  platform::Task ShowProgress(const bool& flag, SharedRequest request, TransferDirection direction,
                              std::string englishPrefix, std::string papiamentuPrefix, SliderFollows slider);

  FlowHost& host_;
};

}  // namespace kivora::app
