/*
 * Prepares text lists for storage, as JSON text or with repeats removed.
 */
#include "data/database/json_lists.h"

#include <QSet>
#include <nlohmann/json.hpp>

namespace tovrin::db {

QString encodeTextList(const QStringList& items) {
  // Starting from array() makes an empty list come out as [] and not as null.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& item : items) array.push_back(item.toStdString());
  return QString::fromStdString(array.dump());
}

QStringList withoutRepeats(const QStringList& items) {
  QStringList out;
  QSet<QString> seen;
  for (const auto& item : items) {
    // For a, b, a the second a is skipped, giving a, b.
    if (seen.contains(item)) continue;
    seen.insert(item);
    out << item;
  }
  return out;
}

}  // namespace tovrin::db
