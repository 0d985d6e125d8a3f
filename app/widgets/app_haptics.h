#pragma once

namespace tovrin {

// Haptic feedback. The desktop has none, so the effects do nothing; they stay a seam so
// that callers keep their moments and tests can observe them.
class AppHaptics {
 public:
  virtual ~AppHaptics() = default;
  // A light impact.
  virtual void tap() {}
  // A medium impact.
  virtual void copied() {}
};

}  // namespace tovrin
