#include "app/shell/detect_devices_ios_script.hpp"

#include <cmath>
#include <string>

#include "app/backend/reply_format.hpp"
#include "platform/binder.hpp"
#include "platform/debug_log.hpp"
#include "platform/device.hpp"
#include "platform/services.hpp"
#include "platform/widget.hpp"

namespace kivora::app {

namespace {

// The ratio as the device's general number format writes it ("1.5", "1.7777778"); "NaN" for a
// ratio that is not a number, whatever its sign bit.
std::string Decimal(float value) { return std::isnan(value) ? std::string("NaN") : FormatGeneral(value); }

void SetAll(const std::vector<platform::Widget*>& objects, bool active) {
  for (platform::Widget* object : objects) object->SetActive(active);
}

}  // namespace

void DetectDevicesIOSScript::Bind(platform::Binder& binder) {
  binder.Field("goiPad", goiPad);
  binder.Field("goNoiPad", goNoiPad);
  binder.Field("allCanvas", allCanvas);
}

void DetectDevicesIOSScript::OnEnable() {
  platform::DebugLog& log = *Platform().log;
  const platform::ScreenSize& screen = *Platform().screen;
  float ratio = static_cast<float>(screen.height) / static_cast<float>(screen.width);
  log.Log(Decimal(ratio));
  if (ratio <= kTabletRatio) {
    log.Log("Es un ipad o semejante");
    SetAll(goNoiPad, false);
    SetAll(goiPad, true);
    SetConstraints(false, kStandardAspect);
  } else if (ratio >= kTallRatio) {
    log.Log("Es un Iphone X o semejante");
    SetConstraints(true, kTallAspect);
  } else {
    // Also the way for a ratio that is not a number (a screen without size), which fails both
    // comparisons above.
    log.Log("No es ni ipad ni un iphone x");
    SetAll(goNoiPad, true);
    SetAll(goiPad, false);
    SetConstraints(false, kStandardAspect);
  }
}

void DetectDevicesIOSScript::SetConstraints(bool enabled, float ratio) const {
  for (platform::Widget* screen : allCanvas) {
    if (!screen->aspect) {
      Platform().log->LogError("No aspect-ratio constraint on " + screen->Path());
      continue;
    }
    screen->aspect->enabled = enabled;
    screen->aspect->ratio = ratio;
  }
}

}  // namespace kivora::app
