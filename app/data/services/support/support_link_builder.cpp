/*
 * Takes the base link apart, adds a Telegram start value and the context's parameters where the
 * base lacks them, and encodes the whole query anew. While the link is too long, context
 * parameters are dropped from the end of their list. The base's own parameters and the start value
 * are never dropped, so a link can stay over the limit.
 */
#include "data/services/support/support_link_builder.h"

#include <QUrl>

#include <algorithm>

namespace tovrin {

namespace {

// Telegram's short-link host and its two aliases.
const QStringList kTelegramHosts = {QStringLiteral("t.me"), QStringLiteral("telegram.me"),
                                    QStringLiteral("telegram.dog")};

using Query = std::vector<std::pair<QString, QString>>;

struct BaseParts {
  QString head;  // everything before the query
  // Set but empty when the base ends in "#", so assemble puts the mark back. It is never decoded
  // or encoded.
  std::optional<QString> fragment;
  // The base's own parameters in order, each value once; a key alone has an empty value.
  Query query;
};

QString decodeComponent(QString text) {
  // Must come before percent-decoding, or an encoded plus would become a space as well: "a+b%2Bc"
  // gives "a b+c".
  text.replace(QLatin1Char('+'), QLatin1Char(' '));
  return QUrl::fromPercentEncoding(text.toUtf8());
}

BaseParts split(const QString& base) {
  BaseParts parts;
  QString rest = base;
  // The fragment is cut off first because a "?" behind "#" belongs to it: "x#a?b" has no query.
  const qsizetype hash = rest.indexOf(QLatin1Char('#'));
  if (hash >= 0) {
    parts.fragment = rest.mid(hash + 1);
    rest.truncate(hash);
  }
  const qsizetype question = rest.indexOf(QLatin1Char('?'));
  parts.head = question >= 0 ? rest.left(question) : rest;
  if (question >= 0) {
    for (const QString& pair : rest.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
      // Only the first "=" separates, so "k=a=b" has the value "a=b".
      const qsizetype eq = pair.indexOf(QLatin1Char('='));
      const QString key = decodeComponent(eq >= 0 ? pair.left(eq) : pair);
      const QString value = eq >= 0 ? decodeComponent(pair.mid(eq + 1)) : QString();
      parts.query.emplace_back(key, value);
    }
  }
  return parts;
}

bool hasKey(const Query& query, const QString& key) {
  return std::any_of(query.begin(), query.end(), [&key](const auto& p) { return p.first == key; });
}

// The query is rebuilt, not copied, so its spelling can change: "x?k=&n=1" comes back as
// "x?k&n=1", and a lone "?" at the end disappears.
QString assemble(const BaseParts& base, const Query& query) {
  QString link = base.head;
  if (!query.empty()) {
    QStringList pairs;
    for (const auto& [key, value] : query) {
      pairs.append(value.isEmpty() ? SupportLinkBuilder::encodeComponent(key)
                                   : SupportLinkBuilder::encodeComponent(key) + QLatin1Char('=') +
                                         SupportLinkBuilder::encodeComponent(value));
    }
    link += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
  }
  if (base.fragment) link += QLatin1Char('#') + *base.fragment;
  return link;
}

// Compares with ASCII ranges, so accented and other non-Latin letters are dropped too: "a-1é"
// gives "a1".
QString alnumOnly(const QString& text) {
  QString out;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) out.append(c);
  }
  return out;
}

}  // namespace

QString supportVpnStateName(model::VpnState state) {
  switch (state) {
    case model::VpnState::connected: return QStringLiteral("connected");
    case model::VpnState::connecting: return QStringLiteral("connecting");
    case model::VpnState::disconnected: return QStringLiteral("disconnected");
    case model::VpnState::waitingForRecovery: return QStringLiteral("waiting_for_recovery");
    case model::VpnState::recovering: return QStringLiteral("recovering");
    case model::VpnState::waitingForNetwork: return QStringLiteral("waiting_for_network");
  }
  return QString();
}

QString SupportLinkBuilder::encodeComponent(const QString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  QString out;
  // Works on UTF-8 bytes, so "é" becomes "%C3%A9". The byte has to be unsigned: a negative one
  // would index outside kHex after the shift.
  for (const unsigned char byte : text.toUtf8()) {
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out.append(QLatin1Char(static_cast<char>(byte)));
    } else if (byte == ' ') {
      out.append(QLatin1Char('+'));
    } else {
      out.append(QLatin1Char('%'));
      out.append(QLatin1Char(kHex[byte >> 4]));
      out.append(QLatin1Char(kHex[byte & 0xF]));
    }
  }
  return out;
}

std::optional<QString> SupportLinkBuilder::clean(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  QString text = *value;
  // Control characters become spaces before the trim, so a value made only of line breaks ends up
  // absent.
  for (QChar& c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
  }
  text = text.trimmed();
  if (text.isEmpty()) return std::nullopt;
  // Counted in code points, since a cut between UTF-16 units could split a surrogate pair.
  const QList<uint> codePoints = text.toUcs4();
  if (codePoints.size() > kMaxValueCodePoints) {
    text = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), kMaxValueCodePoints);
  }
  return text;
}

std::optional<QString> SupportLinkBuilder::date(const std::optional<Instant>& at) {
  if (!at) return std::nullopt;
  const Instant::Fields f = at->utcFields();
  return QStringLiteral("%1-%2-%3")
      .arg(f.year, 4, 10, QLatin1Char('0'))
      .arg(f.month, 2, 10, QLatin1Char('0'))
      .arg(f.day, 2, 10, QLatin1Char('0'));
}

std::optional<QString> SupportLinkBuilder::minute(const std::optional<Instant>& at) {
  if (!at) return std::nullopt;
  const Instant::Fields f = at->utcFields();
  // Seconds are cut, not rounded: 09:05:59 on 7 March 2025 gives "2025-03-07T09:05Z".
  return *date(at) + QStringLiteral("T%1:%2Z").arg(f.hour, 2, 10, QLatin1Char('0')).arg(f.minute, 2, 10, QLatin1Char('0'));
}

// Account "ab-12" with report "R_7" gives "aab12-rR7". Ids go in whole or not at all, since a
// shortened one would name nothing. An account of 60 characters leaves room for a report of one,
// as 61 + 1 + 2 = 64; with a longer report the account goes alone, and over 63 characters there is
// no start value.
std::optional<QString> SupportLinkBuilder::telegramStart(const SupportContext& context) {
  const QString account = alnumOnly(context.accountId.value_or(QString()));
  if (account.isEmpty()) return std::nullopt;
  QString text = QStringLiteral("a") + account;
  const QString report = alnumOnly(context.reportId.value_or(QString()));
  if (!report.isEmpty() && text.size() + report.size() + 2 <= kMaxTelegramStart) text += QStringLiteral("-r") + report;
  if (text.size() > kMaxTelegramStart) return std::nullopt;
  return text;
}

std::vector<std::pair<QString, QString>> SupportLinkBuilder::entries(const SupportContext& c) {
  // The order is a ranking: build drops from the end, so report_at goes first and account_id last.
  // Absent or blank values are left out by clean.
  const std::pair<const char*, std::optional<QString>> candidates[] = {
      {"account_id", c.accountId},
      {"subscription", c.subscription},
      {"sub_to", c.lifetime ? std::nullopt : date(c.endsAt)},
      {"sub_from", date(c.startsAt)},
      {"lifetime", c.lifetime ? std::optional<QString>(QStringLiteral("1")) : std::nullopt},
      {"plan", c.plan},
      {"source", c.source},
      {"name", c.name},
      {"contact", c.contact},
      {"auth", c.auth},
      {"app_version", c.appVersion},
      {"build", c.build},
      {"platform", c.platform},
      {"network", c.network},
      {"vpn", c.vpn},
      {"locale", c.locale},
      {"report_id", c.reportId},
      {"report_at", minute(c.reportAt)},
  };
  std::vector<std::pair<QString, QString>> out;
  for (const auto& [key, value] : candidates) {
    if (const std::optional<QString> cleaned = clean(value)) out.emplace_back(QString::fromLatin1(key), *cleaned);
  }
  return out;
}

bool SupportLinkBuilder::isTelegramBase(const QString& base) {
  const QUrl url(base);
  // The host must match exactly; a subdomain of a listed host does not count.
  return url.scheme().toLower() == u"tg" || kTelegramHosts.contains(url.host().toLower());
}

QString SupportLinkBuilder::build(const QString& base, const SupportContext& context) {
  const BaseParts parts = split(base);
  const auto entryList = entries(context);
  Query query = parts.query;
  if (isTelegramBase(base)) {
    const std::optional<QString> start = telegramStart(context);
    // A start value already in the base wins over the one made here.
    if (start && !hasKey(query, QStringLiteral("start"))) query.emplace_back(QStringLiteral("start"), *start);
  }
  for (const auto& [key, value] : entryList) {
    if (!hasKey(query, key)) query.emplace_back(key, value);
  }
  QString link = assemble(parts, query);
  // The length is tested before each drop, so no more is lost than needed. At 1820 characters,
  // losing "&report_at=2025-03-07T09%3A05Z" takes away 30 and the link fits at 1790.
  for (auto it = entryList.rbegin(); it != entryList.rend(); ++it) {
    if (link.size() <= kMaxLinkLength) return link;
    // This key came from the base, so erasing it would remove the base's own parameter.
    if (hasKey(parts.query, it->first)) continue;
    std::erase_if(query, [&it](const auto& p) { return p.first == it->first; });
    link = assemble(parts, query);
  }
  return link;
}

}  // namespace tovrin
