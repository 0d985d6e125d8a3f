#pragma once

#include <QString>
#include <QStringList>

// The JSON array texts the store keeps in its "_json" columns.
namespace tovrin::db {

// Compact JSON array of the texts, in order, unchanged.
QString encodeTextList(const QStringList& items);

// Items in order with later repeats dropped (exact comparison): a key that forbids repeats
// then never fails a write halfway.
QStringList withoutRepeats(const QStringList& items);

}  // namespace tovrin::db
