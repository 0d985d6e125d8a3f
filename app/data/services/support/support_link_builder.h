#pragma once

#include "common/time/instant.h"
#include "data/model/vpn_state.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

// What the support chat link tells support about the user; every field optional.
struct SupportContext {
  std::optional<QString> accountId;
  std::optional<QString> name;
  std::optional<QString> contact;
  std::optional<QString> auth;
  std::optional<QString> subscription;  // "active", "inactive" or "none"
  std::optional<QString> plan;
  std::optional<QString> source;
  std::optional<Instant> startsAt;
  std::optional<Instant> endsAt;
  bool lifetime = false;
  std::optional<QString> appVersion;
  std::optional<QString> build;
  std::optional<QString> platform;
  std::optional<QString> locale;
  std::optional<QString> network;
  std::optional<QString> vpn;
  std::optional<QString> reportId;
  std::optional<Instant> reportAt;
};

// "connected", "connecting", "disconnected", "waiting_for_recovery", "recovering",
// "waiting_for_network": the VPN state as support and the report name it.
QString supportVpnStateName(model::VpnState state);

// Builds the support chat link: the base link's own query, a Telegram start value, then the
// context's parameters, shortened from the end until the link fits.
class SupportLinkBuilder {
 public:
  static constexpr qsizetype kMaxLinkLength = 1800;
  static constexpr qsizetype kMaxValueCodePoints = 120;
  static constexpr qsizetype kMaxTelegramStart = 64;

  // `base` must be a valid absolute link.
  static QString build(const QString& base, const SupportContext& context);
  static std::vector<std::pair<QString, QString>> entries(const SupportContext& context);
  static std::optional<QString> telegramStart(const SupportContext& context);
  static bool isTelegramBase(const QString& base);

  static std::optional<QString> clean(const std::optional<QString>& value);
  static std::optional<QString> date(const std::optional<Instant>& at);
  static std::optional<QString> minute(const std::optional<Instant>& at);
  // UTF-8, percent-encoded with upper-case digits; letters, digits and "-._~" stay, space is "+".
  static QString encodeComponent(const QString& text);
};

}  // namespace tovrin
