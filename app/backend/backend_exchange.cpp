// The form-post exchange that every backend flow performs, in two halves around the task's wait:
// PostForm builds and sends the request and starts the progress display; awaiting it ends the
// progress display and reports the outcome (logging the failure or the reply).

#include "app/backend/backend_exchange.hpp"

#include <string_view>

#include "app/backend/flow_host.hpp"
#include "app/i18n/language_script.hpp"
#include "app/state/modules_script.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/http.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

void BackendExchange::Bind(platform::Binder& binder) {
  binder.Field("canvasDisconnect", canvasDisconnect);
  binder.Field("canvasProgress", canvasProgress);
  binder.Field("textProgress", textProgress);
  binder.Field("sliderProgress", sliderProgress);
}

namespace {

// The HTTP client reports a status of 400 and above as its error, "CODE PHRASE".
bool IsUnauthorized(const std::string& error) {
  constexpr std::string_view kUnauthorized = "401";
  // Matches "401" alone or "401 " with a phrase after it, but not "4010". The size test comes
  // first, so the character after the code is read only when there is one.
  return error.starts_with(kUnauthorized) &&
         (error.size() == kUnauthorized.size() || error[kUnauthorized.size()] == ' ');
}

}  // namespace

bool BackendExchange::EndsSession(const platform::Request& request) {
  // Without a handler a 401 counts as an ordinary failure, and ReceiveForm goes on to the
  // disconnect overlay.
  if (!onSessionRefused || !IsUnauthorized(request.Error())) return false;
  onSessionRefused();
  return true;
}

BackendExchange::PendingReply BackendExchange::Send(platform::Request sent, Exchange exchange,
                                                    OnFailure onFailure) {
  // Shared because a progress task may read the request while the pending reply waits for it.
  SharedRequest request = ShareRequest(std::move(sent));
  switch (exchange) {
    case Exchange::Quiet:
      break;
    case Exchange::Upload:
      // The flag is set before the task starts: the progress loop runs only while it is set.
      isUpload = true;
      canvasProgress->SetActive(true);
      host_.StartTask(UpProgress(request));
      break;
    case Exchange::Download:
      isDownload = true;
      canvasProgress->SetActive(true);
      break;
    case Exchange::DownloadWithProgress:
      isDownload = true;
      canvasProgress->SetActive(true);
      host_.StartTask(DownProgress(request));
      break;
  }
  // The move comes last, after any progress task has been given its own share.
  return PendingReply(*this, std::move(request), exchange, onFailure);
}

BackendExchange::PendingReply BackendExchange::PostForm(const std::string& url, const platform::FormFields& fields,
                                                        Exchange exchange, OnFailure onFailure) {
  return Send(host_.Platform().http->PostForm(url, fields), exchange, onFailure);
}

BackendExchange::PendingReply BackendExchange::PostMultipart(const std::string& url,
                                                             const platform::FormFields& fields,
                                                             const platform::FilePart& file, Exchange exchange,
                                                             OnFailure onFailure) {
  return Send(host_.Platform().http->PostMultipart(url, fields, file), exchange, onFailure);
}

// Runs when the awaiting flow resumes. The reply carries the request on failure too, so the flow
// has to check `ok` before it uses the text.
BackendExchange::Reply BackendExchange::PendingReply::await_resume() {
  SharedRequest request = received_.await_resume();
  bool ok = exchange_.ReceiveForm(*request, kind_, onFailure_);
  return Reply{ok, std::move(request)};
}

bool BackendExchange::ReceiveForm(const platform::Request& request, Exchange exchange, OnFailure onFailure) {
  // The progress display ends before the reply is looked at, on failure too.
  if (exchange == Exchange::Upload) isUpload = false;
  // Both download kinds use the same flag; clearing it is also what lets the DownProgress loop
  // end.
  if (exchange == Exchange::Download || exchange == Exchange::DownloadWithProgress) isDownload = false;
  if (exchange != Exchange::Quiet) canvasProgress->SetActive(false);

  auto& log = *host_.Platform().log;
  if (!request.Error().empty()) {
    log.Log(request.Error());
    // Asked before the other failure steps: a refused session returns here with the language
    // unchanged and no disconnect overlay, though the flow still sees a failed reply.
    if (EndsSession(request)) return false;
    if (onFailure == OnFailure::FallBackToEnglish) {
      log.Log("No se pudo conectar al servidor");
      ModulesScript::language = "English";
      host_.Language().RefreshLanguage();
    }
    // Reached by both OnFailure choices; falling back to English adds to the overlay and does not
    // replace it.
    canvasDisconnect->SetActive(true);
    return false;
  }
  log.Log(request.Text());
  return true;
}

}  // namespace kivora::app
