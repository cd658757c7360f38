#include "platform/http.hpp"

namespace kivora::platform {

namespace {
const std::string kEmpty;
}

const std::string& Request::Error() const { return state_ ? state_->error : kEmpty; }
const std::string& Request::Text() const { return state_ ? state_->text : kEmpty; }

void Request::Release() {
  if (state_) state_->released = true;
  state_.reset();
}

}  // namespace kivora::platform
