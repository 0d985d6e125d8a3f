#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The part of the preferences store the analytics memo uses: text values under opaque keys.
// A failure of the store reaches the caller.
class TextPreferences {
 public:
  virtual ~TextPreferences() = default;
  virtual QCoro::Task<std::optional<QString>> getString(const QString& key) = 0;
  virtual QCoro::Task<void> setString(const QString& key, const QString& value) = 0;
  virtual QCoro::Task<void> remove(const QString& key) = 0;
};

}  // namespace tovrin
