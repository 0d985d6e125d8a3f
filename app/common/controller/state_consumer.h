#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <type_traits>

#include "common/controller/base_controller.h"

namespace tovrin {

// Marks the span in which widgets are being painted or laid out. State changes that arrive
// inside it defer their rebuild until the event loop is back, so a paint never rebuilds.
class FramePhase {
 public:
  class Scope {
   public:
    Scope() { ++depth(); }
    ~Scope() { --depth(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
  static bool active() { return depth() > 0; }

 private:
  static int& depth();
};

// The non-template half of StateConsumer: owns the shown child and the deferred rebuild.
class StateConsumerBase : public QWidget {
  Q_OBJECT

 public:
  explicit StateConsumerBase(QWidget* parent);
  QWidget* content() const { return content_; }
  // How many times the content was built; for tests and diagnostics.
  int buildCount() const { return buildCount_; }

 protected:
  // Builds now, or after the current frame when one is being produced.
  void scheduleRebuild();
  // Shows the builder's widget; the builder may hand back the previous one, updated.
  void setContent(QWidget* widget);
  virtual void rebuild() = 0;
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  bool rebuildPending_ = false;
  int buildCount_ = 0;
};

// Shows what the builder makes of a state controller's current state, and builds again when
// the controller publishes a different state object (numbers and enums compare by value).
template <class S>
class StateConsumer final : public StateConsumerBase {
 public:
  // Given the widget shown before (null at first) and the state; returns the widget to show.
  using Builder = std::function<QWidget*(QWidget* previous, const S& state)>;

  StateConsumer(BaseStateController<S>* controller, Builder builder, QWidget* parent = nullptr)
      : StateConsumerBase(parent), builder_(std::move(builder)) {
    subscribe(controller);
    rebuild();
  }

  ~StateConsumer() override { unsubscribe(); }

  // Switches to another controller (compared by identity) and builds for its state.
  void setController(BaseStateController<S>* controller) {
    if (controller == controller_.data()) {
      return;
    }
    unsubscribe();
    subscribe(controller);
    rebuild();
  }

  BaseStateController<S>* controller() const { return controller_.data(); }

 protected:
  void rebuild() override {
    if (!controller_) {
      return;
    }
    setContent(builder_(content(), controller_->state()));
  }

 private:
  void subscribe(BaseStateController<S>* controller) {
    controller_ = controller;
    if (!controller) {
      return;
    }
    previous_ = controller->stateRef();
    listener_ = controller->addListener([this] { handleStateChanged(); });
  }

  void unsubscribe() {
    if (controller_ && !controller_->isDisposed()) {
      controller_->removeListener(listener_);
    }
    controller_ = nullptr;
    listener_ = 0;
  }

  void handleStateChanged() {
    if (!controller_) {
      return;
    }
    std::shared_ptr<const S> current = controller_->stateRef();
    if (same(current, previous_)) {
      return;
    }
    previous_ = std::move(current);
    scheduleRebuild();
  }

  static bool same(const std::shared_ptr<const S>& a, const std::shared_ptr<const S>& b) {
    if (a == b) {
      return true;
    }
    if constexpr (std::is_arithmetic_v<S> || std::is_enum_v<S>) {
      return a && b && *a == *b;
    }
    return false;
  }

  Builder builder_;
  QPointer<BaseStateController<S>> controller_;
  ListenerId listener_ = 0;
  std::shared_ptr<const S> previous_;
};

}  // namespace tovrin
