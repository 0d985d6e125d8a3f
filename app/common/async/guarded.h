#pragma once

#include "common/async/guarded_zone.h"

#include <qcoro/qcorotask.h>

#include <string_view>

namespace tovrin {

// Runs a task nobody awaits; an exception that escapes it is reported, never lost.
// `what` names the work in the report and must be a string literal or otherwise outlive the task.
void spawnGuarded(QCoro::Task<void> task, std::string_view what = "background task");

template <class T>
void spawnGuarded(QCoro::Task<T> task, std::string_view what = "background task") {
  spawnGuarded([](QCoro::Task<T> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task)), what);
}

}  // namespace tovrin
