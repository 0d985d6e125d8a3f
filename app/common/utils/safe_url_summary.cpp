/*
 * Reduces an address to a small JSON object, parsing strictly so that malformed text is reported
 * as invalid rather than repaired.
 */
#include "common/utils/safe_url_summary.h"

#include <QUrl>
#include <QUrlQuery>

namespace tovrin {

Json safeUrlSummary(const std::optional<QString>& url) {
  const QUrl parsed = url ? QUrl(*url, QUrl::StrictMode) : QUrl();
  if (!url || !parsed.isValid()) {
    return Json{{"valid", false}};
  }
  Json summary = Json::object();
  summary["valid"] = true;
  summary["scheme"] = parsed.scheme().toStdString();
  summary["host"] = parsed.host().toStdString();
  summary["path"] = parsed.path().toStdString();
  // QUrl reports -1 when the address names no port, so the field is then absent.
  if (parsed.port() > 0) {
    summary["port"] = parsed.port();
  }
  if (parsed.hasQuery()) {
    Json keys = Json::array();
    QStringList seen;
    for (const auto& [key, value] : QUrlQuery(parsed).queryItems(QUrl::FullyDecoded)) {
      // A repeated name is listed once, in order of first appearance: "a=1&b=2&a=3" gives a, b.
      if (!seen.contains(key)) {
        seen.append(key);
        keys.push_back(key.toStdString());
      }
    }
    if (!keys.empty()) {
      summary["queryKeys"] = keys;
    }
  }
  return summary;
}

}  // namespace tovrin
