#pragma once

#include <cstdint>
#include <exception>
#include <functional>

namespace tovrin {

using ListenerId = std::uint64_t;

// Something that tells its listeners that it changed.
class Listenable {
 public:
  virtual ~Listenable() = default;
  virtual ListenerId addListener(std::function<void()> listener) = 0;
  virtual void removeListener(ListenerId id) = 0;
};

// Every screen controller.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual void dispose() = 0;
  virtual bool isDisposed() const = 0;
};

// A controller that exposes its current state.
template <class S>
class StateController : public virtual Listenable {
 public:
  virtual const S& state() const = 0;
};

}  // namespace tovrin
