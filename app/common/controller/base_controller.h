#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/controller/controller.h"

namespace tovrin {

// A change notifier that refuses all work once disposed. Listeners run synchronously in the
// order they were added. A QObject so that queued work can hold it by QPointer.
class BaseController : public QObject, public Controller, public virtual Listenable {
 public:
  explicit BaseController(QObject* parent = nullptr) : QObject(parent) {}

  // Ignored once disposed (the answer is then 0, which removes nothing).
  ListenerId addListener(std::function<void()> listener) override;
  void removeListener(ListenerId id) override;

  // The first call marks the controller disposed and drops its listeners; later calls do nothing.
  void dispose() override;
  bool isDisposed() const override { return disposed_; }

  // The controller's error hook; the base does nothing.
  virtual void onError(std::exception_ptr error) {}

 protected:
  // Notifies only while not disposed.
  void notifyListeners();

 private:
  struct Entry {
    ListenerId id;
    std::function<void()> listener;
  };
  bool disposed_ = false;
  ListenerId nextId_ = 1;
  std::vector<Entry> listeners_;
};

// A controller with one current state. States are held by shared pointer: a consumer
// rebuilds when the published object changes, so republishing the same object is silent
// while an equal new value still rebuilds.
template <class S>
class BaseStateController : public BaseController, public StateController<S> {
 public:
  const S& state() const override { return *state_; }
  std::shared_ptr<const S> stateRef() const { return state_; }

  // Stores the state (also after dispose), then notifies unless disposed.
  void setState(S state) { setState(std::make_shared<const S>(std::move(state))); }
  void setState(std::shared_ptr<const S> state) {
    state_ = std::move(state);
    notifyListeners();
  }

  ListenerId addListener(std::function<void()> listener) override {
    return BaseController::addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { BaseController::removeListener(id); }

 protected:
  explicit BaseStateController(S initial, QObject* parent = nullptr)
      : BaseController(parent), state_(std::make_shared<const S>(std::move(initial))) {}

 private:
  std::shared_ptr<const S> state_;
};

}  // namespace tovrin
