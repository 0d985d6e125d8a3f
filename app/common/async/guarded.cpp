#include "common/async/guarded.h"

#include "common/async/boundary.h"
#include "common/async/errors.h"
#include "common/async/lifetime_scope.h"

#include <QMutex>
#include <QtGlobal>

#include <cstdio>
#include <string>

namespace tovrin {
namespace {

QMutex& handlerMutex() {
  static QMutex m;
  return m;
}

GuardedZone::Handler& handlerSlot() {
  static GuardedZone::Handler h;
  return h;
}

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

QCoro::Task<void> guard(QCoro::Task<void> task, std::string_view what) {
  try {
    co_await std::move(task);
  } catch (const OwnerGone&) {
    // The work's owner went first (see LifetimeScope): nothing failed.
  } catch (const AttemptSuperseded&) {
    // A newer attempt took over: nothing failed.
  } catch (const CancelledException&) {
    // The wait was released on purpose (its worker stopped with the program's end, a cancel):
    // nothing failed.
  } catch (...) {
    GuardedZone::report(what, std::current_exception());
  }
}

}  // namespace

void GuardedZone::setHandler(Handler handler) {
  QMutexLocker lock(&handlerMutex());
  handlerSlot() = std::move(handler);
}

void GuardedZone::resetHandler() { setHandler({}); }

void GuardedZone::report(std::string_view what, std::exception_ptr error) noexcept {
  try {
    Handler h;
    {
      QMutexLocker lock(&handlerMutex());
      h = handlerSlot();
    }
    if (h) {
      h(what, error);
      return;
    }
    std::fprintf(stderr, "unhandled error in %.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 describe(error).c_str());
  } catch (...) {
    // Reporting must never throw.
  }
}

void spawnGuarded(QCoro::Task<void> task, std::string_view what) { guard(std::move(task), what); }

namespace detail {

void reportAt(const CallbackSite& site, std::exception_ptr error) noexcept {
  try {
    // The file's name alone: the build's folders say nothing about the place.
    std::string_view file = site.where.file_name();
    if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::string text(site.what);
    if (!file.empty()) {
      text.append(" (").append(file).append(":").append(std::to_string(site.where.line())).append(")");
    }
    GuardedZone::report(text, error);
  } catch (...) {
    GuardedZone::report(site.what, error);
  }
}

}  // namespace detail

}  // namespace tovrin
