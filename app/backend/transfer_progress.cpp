// The progress tasks: while their transfer's flag is set they move the progress overlay's text
// and slider every frame. The flags are shared, so the first transfer of a kind to finish stops
// every progress task of that kind.

#include "app/backend/connection_script.hpp"
#include "app/backend/reply_format.hpp"
#include "app/state/modules_script.hpp"
#include "platform/http.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

using platform::NextFrame;
using platform::Task;

namespace {

bool IsEnglish() { return ModulesScript::language == "English"; }

void SetText(platform::Widget* widget, const std::string& text) {
  if (widget->label) widget->label->text = text;
}

void SetSlider(platform::Widget* widget, float value) {
  if (widget->slider) widget->slider->value = value;
}

std::string Percent(float fraction) { return FormatGeneral(fraction * 100.0f) + "%"; }

}  // namespace

Task ConnectionScript::UpProgress(platform::Request request) {
  SetSlider(sliderProgress, 0);
  while (isUpload) {
    float fraction = request.UploadProgress();
    SetText(textProgress, (IsEnglish() ? "Uploading: " : "di karga na:") + Percent(fraction));
    SetSlider(sliderProgress, fraction);
    co_await NextFrame();
  }
}

Task ConnectionScript::DownProgress(platform::Request request) {
  SetSlider(sliderProgress, 0);
  while (isDownload) {
    float fraction = request.DownloadProgress();
    SetText(textProgress, (IsEnglish() ? "Downloading: " : "di karga na: ") + Percent(fraction));
    SetSlider(sliderProgress, fraction);
    co_await NextFrame();
  }
}

Task ConnectionScript::progress(platform::Request request) {
  SetSlider(sliderProgress, 0);
  while (isDownload) {
    float fraction = request.DownloadProgress();
    SetText(textProgress, (IsEnglish() ? "Downloading: " : "di karga na:") + Percent(fraction));
    co_await NextFrame();
  }
}

}  // namespace kivora::app
