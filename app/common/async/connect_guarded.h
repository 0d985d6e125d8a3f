#pragma once

// How screens and controllers connect their slots to signals and defer work to the next turn of
// the event loop: the callback is wrapped so that a failure it throws is reported once (with
// `what` and the line that set it up) and never reaches Qt's event loop, the emitter or the other
// slots of the same signal.

#include "common/async/boundary.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tovrin {

// `slot` is a callable (a lambda) or a member function of `context`'s class; `context` ends the
// connection when it is destroyed, as with QObject::connect. `what` must be a string literal.
template <class Sender, class Signal, class Context, class Slot>
  requires std::is_base_of_v<QObject, Context>
QMetaObject::Connection connectGuarded(const Sender* sender, Signal signal, Context* context, std::string_view what,
                                       Slot slot, Qt::ConnectionType type = Qt::AutoConnection,
                                       std::source_location where = std::source_location::current()) {
  const CallbackSite site{what, where};
  if constexpr (std::is_member_function_pointer_v<Slot>) {
    auto bound = [context, slot]<class... Args>(Args&&... args)
      requires std::is_invocable_v<Slot, Context*, Args&&...>
    { std::invoke(slot, context, std::forward<Args>(args)...); };
    return QObject::connect(sender, signal, context, guardedSlot(site, std::move(bound)), type);
  } else {
    return QObject::connect(sender, signal, context, guardedSlot(site, std::move(slot)), type);
  }
}

template <class Sender, class Signal, class Context, class Slot>
QMetaObject::Connection connectGuarded(const Sender* sender, Signal signal, const QPointer<Context>& context,
                                       std::string_view what, Slot slot, Qt::ConnectionType type = Qt::AutoConnection,
                                       std::source_location where = std::source_location::current()) {
  return connectGuarded(sender, signal, context.data(), what, std::move(slot), type, where);
}

// Runs `fn` once, at the next turn of the event loop (after the current event, as a first frame
// is), unless `context` is gone by then; guarded as connectGuarded is.
template <class Context, class F>
  requires std::is_base_of_v<QObject, Context>
void deferGuarded(Context* context, std::string_view what, F fn,
                  std::source_location where = std::source_location::current()) {
  QTimer::singleShot(0, context, guardedSlot(CallbackSite{what, where}, std::move(fn)));
}

template <class Context, class F>
void deferGuarded(const QPointer<Context>& context, std::string_view what, F fn,
                  std::source_location where = std::source_location::current()) {
  deferGuarded(context.data(), what, std::move(fn), where);
}

}  // namespace tovrin
