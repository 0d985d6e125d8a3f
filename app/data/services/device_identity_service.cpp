/*
 * Assembles the identity sent at sign-in from the stored uid, the platform's device information
 * and the application version. The stored uid is awaited first because it outranks the machine id,
 * which in turn outranks a random one. A newly chosen uid is written back before the identity is
 * returned, so later calls find it as the stored one. The model text is cleaned and shortened
 * separately and has no influence on the uid.
 */
#include "data/services/device_identity_service.h"

#include "common/crypto/random.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/repository/token_storage.h"
#include "platform/device_info.h"

#include <QCoreApplication>

namespace tovrin {

using text::trim;

QString deviceModel(const QString& productName, const QString& deviceName) {
  QString name;
  for (const QChar c : deviceName) {
    // Control characters (a line break among them) would break the list's one-line title.
    name += c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ? QChar(u' ') : c;
  }
  // Collapses the spaces put in above and trims the ends, so a name made only of control
  // characters becomes empty and the product name is used alone.
  name = name.simplified();
  // The limit counts UTF-16 units of the name only; the product added in parentheses can make the
  // result longer.
  if (name.size() > kDeviceNameMaxLength) {
    name.truncate(kDeviceNameMaxLength);
    // A surrogate pair cut in two would leave half a character.
    if (name.back().isHighSurrogate()) name.chop(1);
    // The cut may fall just after a space, which would leave two before the parenthesis.
    name = name.trimmed();
  }
  const QString product = trim(productName);
  if (name.isEmpty()) return productName;
  if (product.isEmpty()) return name;
  return name + QStringLiteral(" (") + product + u')';
}

DeviceIdentityService::DeviceIdentityService(platform::DeviceInfo& device, TokenStorage& storage,
                                             crypto::RandomSource& random, AppVersionReader appVersion)
    : device_(device), storage_(storage), random_(random), appVersion_(std::move(appVersion)) {}

QString DeviceIdentityService::generateUid() const {
  // 16 bytes become 32 hex digits, so with the 14-character prefix the uid has 46 characters.
  const QByteArray bytes = crypto::randomBytes(random_, kGeneratedRandomBytes);
  return QString::fromLatin1(kGeneratedPrefix) + QString::fromLatin1(bytes.toHex());
}

ScopedTask<DeviceIdentity> DeviceIdentityService::resolveStored() {
  const QString appVersion = appVersion_ ? appVersion_() : QCoreApplication::applicationVersion();
  const auto storedRaw = co_await storage_.readDeviceUid();
  // A stored value of only whitespace counts as missing.
  const QString stored = storedRaw ? trim(*storedRaw) : QString();
  const QString machineId = trim(device_.machineId());
  const QString model = deviceModel(device_.productName(), device_.deviceName());
  const auto version = device_.osVersion();

  QString uid;
  if (!stored.isEmpty()) {
    uid = stored;
    AppLogger::info("Windows device identity resolved", {{"source", "stored"}, {"generated_fallback", false}});
  } else if (!machineId.isEmpty()) {
    uid = machineId;
    AppLogger::info("Windows device identity resolved",
                    {{"source", "native_device_id"}, {"generated_fallback", false}});
  } else {
    uid = trim(generateUid());
    AppLogger::warning("Windows native device id missing; generated local device identity",
                       {{"generated_fallback", true}, {"generated_uid_length", uid.size()}});
  }

  if (uid.isEmpty()) {
    AppLogger::warning("Windows device identity unavailable",
                       {{"has_stored_uid", !stored.isEmpty()}, {"has_native_device_id", !machineId.isEmpty()}});
    throw DeviceIdentityUnavailableException();
  }
  // Awaited before returning, so a failed write throws and no caller gets a random uid that the
  // next call could not repeat. The comparison uses the trimmed value, so padding alone causes no
  // rewrite.
  if (uid != stored) co_await storage_.writeDeviceUid(uid);

  DeviceIdentity identity;
  identity.uid = uid;
  identity.model = model;
  identity.osVersion = QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.build);
  identity.appVersion = appVersion;
  co_return identity;
}

}  // namespace tovrin
