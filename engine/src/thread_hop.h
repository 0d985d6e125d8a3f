#pragma once

#include <QObject>

#include <functional>

namespace tovrin::engine::detail {

// Runs tasks on the thread of one target object, from any thread. Built on a queued signal
// connection, so a task posted while the target is being destroyed is dropped by Qt instead of
// reaching a dead object, and nothing runs once the target is gone.
class ThreadHop : public QObject {
  Q_OBJECT
 public:
  explicit ThreadHop(QObject* target);

  void post(std::function<void()> task) { emit hop(std::move(task)); }

 signals:
  void hop(std::function<void()> task);
};

}  // namespace tovrin::engine::detail
