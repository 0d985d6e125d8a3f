#pragma once

#include <QString>
#include <cstddef>

#include "platform/files.h"

namespace tovrin {

// How many copies of one store file set aside as damaged are kept, the newest; older ones go.
inline constexpr std::size_t kKeptCorruptCopies = 3;

// Clears what earlier runs left beside one atomically written store file: the temporary files
// of writes that a crash or a kill cut short ("<name>.tmp-XXXXXX", and the fixed "<name>.tmp"
// of earlier versions), and all but the newest kKeptCorruptCopies copies set aside as damaged
// ("<name>.corrupt-<stamp>"). A store calls it when it opens the file, before its first write,
// so no write of its own can be running. A failure is logged and changes nothing else.
void removeStoreLeftovers(const QString& path, platform::FileSystem& files);

}  // namespace tovrin
