/*
 * Turns a text into a prefixed, encrypted form and back, using a fake key protection. Text without
 * the prefix is returned as it is, prefixed text that can't be opened gives no value, and an
 * unavailable key throws.
 */
#include <gtest/gtest.h>

#include "common/storage/storage_error.h"
#include "common/storage/text_protector.h"
#include "platform/fake_key_protection.h"

namespace {

using tovrin::TextProtector;

TEST(TextProtector, ProtectsAndReadsClearValuesOfOlderStores) {
  tovrin::platform::FakeKeyProtection keys;
  const TextProtector protector(keys);
  const QString secret = QStringLiteral("p@ss wörd");
  const QString stored = protector.protect(secret);
  EXPECT_TRUE(stored.startsWith(QStringLiteral("tvp1:")));
  EXPECT_FALSE(stored.contains(secret));
  // Protecting the same text twice gives different results, so stored forms can't be compared to
  // find equal secrets.
  EXPECT_NE(stored, protector.protect(secret));
  EXPECT_EQ(protector.unprotect(stored), secret);
  EXPECT_EQ(protector.unprotect(protector.protect(QString())), QString());
  // Stored in clear before protection existed.
  EXPECT_EQ(protector.unprotect(QStringLiteral("plain-old")), QStringLiteral("plain-old"));
}

TEST(TextProtector, RefusesDamagedOrForeignValues) {
  tovrin::platform::FakeKeyProtection keys;
  const TextProtector protector(keys);
  const QString stored = protector.protect(QStringLiteral("secret"));
  QString damaged = stored;
  // The prefix takes indices 0 to 4, so index 8 lies in the payload. Swapping A and B guarantees a
  // change that is still valid Base64.
  damaged[8] = damaged[8] == u'A' ? u'B' : u'A';
  EXPECT_EQ(protector.unprotect(damaged), std::nullopt);
  EXPECT_EQ(protector.unprotect(QStringLiteral("tvp1:not*base64")), std::nullopt);
  EXPECT_EQ(protector.unprotect(QStringLiteral("tvp1:")), std::nullopt);

  keys.forget(QString::fromLatin1(TextProtector::kKeyPurpose));
  EXPECT_EQ(protector.unprotect(stored), std::nullopt);
  keys.setFailing(true);
  EXPECT_THROW(protector.unprotect(stored), tovrin::StorageException);
  EXPECT_THROW(protector.protect(QStringLiteral("x")), tovrin::StorageException);
}

}  // namespace
