#include "common/controller/base_controller.h"

#include <algorithm>

namespace tovrin {

ListenerId BaseController::addListener(std::function<void()> listener) {
  if (disposed_ || !listener) {
    return 0;
  }
  const ListenerId id = nextId_++;
  listeners_.push_back({id, std::move(listener)});
  return id;
}

void BaseController::removeListener(ListenerId id) {
  if (disposed_) {
    return;
  }
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

void BaseController::dispose() {
  if (disposed_) {
    return;
  }
  disposed_ = true;
  listeners_.clear();
}

void BaseController::notifyListeners() {
  if (disposed_) {
    return;
  }
  // A listener may add or remove listeners, or dispose the controller: work on a copy and
  // skip the ones removed meanwhile.
  const std::vector<Entry> snapshot = listeners_;
  for (const Entry& entry : snapshot) {
    if (disposed_) {
      return;
    }
    const bool stillThere =
        std::any_of(listeners_.begin(), listeners_.end(), [&](const Entry& e) { return e.id == entry.id; });
    if (stillThere) {
      entry.listener();
    }
  }
}

}  // namespace tovrin
