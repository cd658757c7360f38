// The progress tasks: while their transfer's flag is set they move the progress overlay's text
// and slider every frame. The flags are shared, so the first transfer of a kind to finish stops
// every progress task of that kind. Each task holds a share of its request until it ends.

#include "app/backend/backend_exchange.hpp"
#include "app/backend/reply_format.hpp"
#include "app/state/modules_script.hpp"
#include "platform/http.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

using platform::NextFrame;
using platform::Task;

Task BackendExchange::ShowProgress(const bool& flag, SharedRequest request, TransferDirection direction,
                                    std::string englishPrefix, std::string papiamentuPrefix,
                                    SliderFollows slider) {
  if (sliderProgress->slider) sliderProgress->slider->value = 0;
  while (flag) {
    float fraction =
        direction == TransferDirection::Up ? request->UploadProgress() : request->DownloadProgress();
    const std::string& prefix = ModulesScript::language == "English" ? englishPrefix : papiamentuPrefix;
    if (textProgress->label) textProgress->label->text = prefix + FormatGeneral(fraction * 100.0f) + "%";
    if (slider == SliderFollows::Yes && sliderProgress->slider) sliderProgress->slider->value = fraction;
    co_await NextFrame();
  }
}

Task BackendExchange::UpProgress(SharedRequest request) {
  return ShowProgress(isUpload, std::move(request), TransferDirection::Up,
                      "Uploading: ", "di karga na:", SliderFollows::Yes);
}

Task BackendExchange::DownProgress(SharedRequest request) {
  return ShowProgress(isDownload, std::move(request), TransferDirection::Down,
                      "Downloading: ", "di karga na: ", SliderFollows::Yes);
}

// The profile picture's progress: its Papiamentu prefix has no blank, and the slider stays at 0.
Task BackendExchange::progress(SharedRequest request) {
  return ShowProgress(isDownload, std::move(request), TransferDirection::Down,
                      "Downloading: ", "di karga na:", SliderFollows::No);
}

}  // namespace kivora::app
