/*
 * Holds the values that travel through the transport: header lists, request options, HTTP dates
 * and failures. Header lookups are linear scans that share one case-insensitive comparison, and
 * entry order is kept throughout. A failure composes its what() text once, when it is constructed,
 * from its kind and optional message.
 */
#include "kelvo/transport/http_types.h"

#include <QRegularExpression>
#include <QStringList>

namespace tovrin::kelvo {

namespace {

bool sameName(QByteArrayView a, QByteArrayView b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

Headers::Headers(std::initializer_list<Entry> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

bool Headers::contains(QByteArrayView name) const {
  for (const auto& entry : entries_) {
    if (sameName(entry.first, name)) return true;
  }
  return false;
}

std::optional<QByteArray> Headers::value(QByteArrayView name) const {
  for (const auto& entry : entries_) {
    if (sameName(entry.first, name)) return entry.second;
  }
  return std::nullopt;
}

// The first match keeps its place and its spelling and only gets the new value: setting "accept"
// on a list with "Accept" leaves the name as "Accept".
void Headers::set(QByteArrayView name, QByteArrayView value) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (sameName(it->first, name)) {
      it->second = value.toByteArray();
      // Drop any later duplicates so one name means one value.
      auto rest = it + 1;
      // erase returns the entry after the removed one, so the iterator moves on only when nothing
      // was erased.
      while (rest != entries_.end()) {
        rest = sameName(rest->first, name) ? entries_.erase(rest) : rest + 1;
      }
      return;
    }
  }
  entries_.emplace_back(name.toByteArray(), value.toByteArray());
}

void Headers::setIfAbsent(QByteArrayView name, QByteArrayView value) {
  if (!contains(name)) entries_.emplace_back(name.toByteArray(), value.toByteArray());
}

void Headers::remove(QByteArrayView name) { take(name); }

// Returns an empty vector when the name is absent. remove relies on this and drops the values.
std::vector<QByteArray> Headers::take(QByteArrayView name) {
  std::vector<QByteArray> values;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (sameName(it->first, name)) {
      values.push_back(it->second);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return values;
}

QUrl RequestOptions::uri() const {
  QString text = baseUrl + path;
  if (!query.isEmpty()) text += u'?' + query;
  return QUrl(text, QUrl::StrictMode);
}

bool RequestOptions::acceptsStatus(int status) const {
  if (validateStatus) return validateStatus(status);
  return status >= 200 && status <= 299;
}

// The form is matched exactly, blanks at the ends aside. The weekday must be a known name but is
// not compared with the date. Digits are checked for count, not range, so an hour of 99 still
// reaches fromUtcFields.
std::optional<Instant> parseHttpDate(QByteArrayView value) {
  static const QRegularExpression form(QStringLiteral(
      "\\A(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{4}) "
      "(\\d{2}):(\\d{2}):(\\d{2}) GMT\\z"));
  static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                  QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                  QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                  QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
  const auto match = form.match(QString::fromLatin1(value.trimmed()));
  if (!match.hasMatch()) return std::nullopt;
  const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
  // The list index counts from 0 and months from 1: "Nov" is at index 10 and gives 11. The last
  // field is zero because the form has no fraction of a second.
  return Instant::fromUtcFields({number(3), int(months.indexOf(match.captured(2))) + 1, number(1), number(4),
                                 number(5), number(6), 0});
}

const char* transportFailureKindName(TransportFailureKind kind) {
  switch (kind) {
    case TransportFailureKind::connectionTimeout: return "connectionTimeout";
    case TransportFailureKind::sendTimeout: return "sendTimeout";
    case TransportFailureKind::receiveTimeout: return "receiveTimeout";
    case TransportFailureKind::badCertificate: return "badCertificate";
    case TransportFailureKind::badResponse: return "badResponse";
    case TransportFailureKind::cancel: return "cancel";
    case TransportFailureKind::connectionError: return "connectionError";
    case TransportFailureKind::unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind lacks a name.
  return "unknown";
}

TransportFailure::TransportFailure(TransportFailureKind kind, std::optional<QString> message,
                                   FailureCause cause)
    : kind_(kind), message_(std::move(message)), cause_(cause) {
  // Without a message the text is just the kind, such as "TransportFailure(cancel)"; with one, ":
  // " and the message follow.
  what_ = std::string("TransportFailure(") + transportFailureKindName(kind_) + ")";
  if (message_) what_ += ": " + message_->toStdString();
}

bool TransportFailure::isConnectionLevel() const {
  // This flag outranks the kind: a connectionError after bytes may have left does not count as
  // connection level, because the server may have acted on the request.
  if (mayHaveArrived_) return false;
  return kind_ == TransportFailureKind::badCertificate || kind_ == TransportFailureKind::connectionTimeout ||
         kind_ == TransportFailureKind::connectionError || cause_ == FailureCause::tls;
}

}  // namespace tovrin::kelvo
