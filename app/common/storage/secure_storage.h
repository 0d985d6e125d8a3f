#pragma once

#include <QMap>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tovrin {

// The per-user encrypted credential store: text keys to text values. Failures throw
// StorageException.
class SecureStorage {
 public:
  virtual ~SecureStorage() = default;
  // The value, or nothing for an absent key.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Deleting an absent key succeeds.
  virtual QCoro::Task<void> deleteKey(QString key) = 0;
  virtual QCoro::Task<bool> containsKey(QString key) = 0;
  virtual QCoro::Task<QMap<QString, QString>> readAll() = 0;
  virtual QCoro::Task<void> deleteAll() = 0;
};

}  // namespace tovrin
