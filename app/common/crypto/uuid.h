#pragma once

#include <QString>
#include <QStringView>

#include <string_view>

namespace tovrin::crypto {

class RandomSource;

// A random (version 4, variant 1) UUID as 36 lower-case characters, 8-4-4-4-12.
QString uuidV4(RandomSource& source);
QString uuidV4();

// Whether `text` is a UUID of version 1 to 8 and the RFC variant: 8-4-4-4-12 hexadecimal digits
// of either case. The UTF-8 form takes the bytes as they are: any non-ASCII byte fails.
bool isUuid(QStringView text);
bool isUuid(std::string_view text);

}  // namespace tovrin::crypto
