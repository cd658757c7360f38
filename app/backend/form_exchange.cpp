// The form-post exchange that every backend flow performs, in two halves around the task's wait:
// SendForm builds and sends the request and starts the progress display; ReceiveForm ends the
// progress display and reports the outcome (logging the failure or the reply).

#include "app/backend/connection_script.hpp"
#include "app/i18n/language_script.hpp"
#include "app/state/modules_script.hpp"
#include "platform/debug_log.hpp"
#include "platform/http.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

void ConnectionScript::BeginTransfer(Exchange exchange, const platform::Request& request) {
  switch (exchange) {
    case Exchange::Quiet:
      return;
    case Exchange::Upload:
      isUpload = true;
      canvasProgress->SetActive(true);
      StartTask(UpProgress(request));
      return;
    case Exchange::Download:
      isDownload = true;
      canvasProgress->SetActive(true);
      return;
    case Exchange::DownloadWithProgress:
      isDownload = true;
      canvasProgress->SetActive(true);
      StartTask(DownProgress(request));
      return;
  }
}

platform::Request ConnectionScript::SendForm(const std::string& url, const platform::FormFields& fields, Exchange exchange) {
  platform::Request request = Platform().http->PostForm(url, fields);
  BeginTransfer(exchange, request);
  return request;
}

platform::Request ConnectionScript::SendMultipart(const std::string& url, const platform::FormFields& fields,
                                                  const platform::FilePart& file, Exchange exchange) {
  platform::Request request = Platform().http->PostMultipart(url, fields, file);
  BeginTransfer(exchange, request);
  return request;
}

bool ConnectionScript::ReceiveForm(const platform::Request& request, Exchange exchange, OnFailure onFailure) {
  // The progress display ends before the reply is looked at, on failure too.
  if (exchange == Exchange::Upload) isUpload = false;
  if (exchange == Exchange::Download || exchange == Exchange::DownloadWithProgress) isDownload = false;
  if (exchange != Exchange::Quiet) canvasProgress->SetActive(false);

  auto& log = *Platform().log;
  if (!request.Error().empty()) {
    log.Log(request.Error());
    if (onFailure == OnFailure::FallBackToEnglish) {
      log.Log("No se pudo conectar al servidor");
      ModulesScript::language = "English";
      GetComponent<LanguageScript>()->RefreshLanguage();
    }
    canvasDisconnect->SetActive(true);
    return false;
  }
  log.Log(request.Text());
  return true;
}

}  // namespace kivora::app
