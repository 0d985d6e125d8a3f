/*
 * Assembles the API endpoints from one of two sources, chosen when compiling by
 * TOVRIN_DEVELOPMENT_BACKEND. A development build reads a hand-off file on first use and answers
 * from that cached result; a production build converts the constants of build_config to Qt types.
 * Both branches define the same set of functions, so compiledEndpoints at the end is shared and a
 * function added to one branch for it is needed in the other too.
 */
#include "kelvo/compiled_endpoints.h"

#include "kelvo/build_config.h"

#ifdef TOVRIN_DEVELOPMENT_BACKEND
#include "common/logging/app_logger.h"
#include "kelvo/development/development_endpoints.h"
#include "kelvo/development/handoff_file.h"
#endif

namespace tovrin::kelvo {

#ifdef TOVRIN_DEVELOPMENT_BACKEND

namespace {

// Without a usable hand-off every request is refused on this port (nothing listens on discard),
// so the client shows its network error and the log says why.
constexpr const char* kNoDevelopmentBackend = "https://127.0.0.1:9/api/v1";

const development::DevelopmentEndpoints& developmentEndpoints() {
  // The lambda runs on the first call, and the language makes concurrent first callers wait for
  // it. A hand-off written later is not seen until the program restarts.
  static const development::DevelopmentEndpoints endpoints = [] {
    // Resolved outside the try block so that the error log can name the path.
    const std::string path = devhandoff::pathFromEnvironment();
    try {
      auto read = development::readDevelopmentEndpoints(path);
      nlohmann::ordered_json context = nlohmann::ordered_json::object();
      context["base_url"] = read.baseUrl.toStdString();
      AppLogger::info("Development backend taken from its hand-off", context);
      return read;
    } catch (const std::exception& e) {
      nlohmann::ordered_json context = nlohmann::ordered_json::object();
      context["path"] = path;
      context["problem"] = e.what();
      AppLogger::error("Development backend hand-off unusable; start it with scripts/run.sh", {}, context);
      // The failure result has a base URL but no pins, mirrors or signing keys. The empty pin list
      // is what compiledBaseUrls uses to recognise this case.
      return development::DevelopmentEndpoints{QString::fromLatin1(kNoDevelopmentBackend), {}};
    }
  }();
  return endpoints;
}

}  // namespace

const std::vector<QString>& compiledBaseUrls() {
  static const std::vector<QString> urls = [] {
    // The pinned origin already lists the URL; only the fallback needs an entry of its own.
    if (!developmentEndpoints().pinnedOrigins.empty()) return std::vector<QString>{};
    // Reached when the hand-off was unusable: the list then holds the one refusing URL, so the
    // pool is not given an empty configuration.
    return std::vector<QString>{developmentEndpoints().baseUrl};
  }();
  return urls;
}

const std::vector<PinnedApiOrigin>& compiledPinnedOrigins() { return developmentEndpoints().pinnedOrigins; }

QString productionBaseUrl() { return developmentEndpoints().baseUrl; }

QList<QSslCertificate> developmentTrustedCertificates() {
  // Parsed once: every transport and probe asks, and parsing a certificate costs a millisecond.
  static const QList<QSslCertificate> certificates = [] {
    QList<QSslCertificate> parsed;
    // After a failed hand-off there are no origins, so the list stays empty and no extra
    // certificate is trusted.
    for (const auto& origin : developmentEndpoints().pinnedOrigins) {
      parsed << QSslCertificate(origin.certificate, QSsl::Der);
    }
    return parsed;
  }();
  // Returning by value is cheap here: QList shares its data between copies until one is changed.
  return certificates;
}

namespace {

std::vector<QString> mirrorUrls() { return developmentEndpoints().mirrorUrls; }

std::vector<std::pair<QString, QString>> mirrorSigningKeys() { return developmentEndpoints().mirrorSigningKeys; }

}  // namespace

#else

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString text(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

}  // namespace

const std::vector<QString>& compiledBaseUrls() {
  static const std::vector<QString> urls = [] {
    std::vector<QString> result;
    // The order of the constants is kept, including the repeated last entry; removing duplicates
    // is left to the pool.
    for (auto url : build_config::kCompiledBaseUrls) result.push_back(text(url));
    return result;
  }();
  return urls;
}

const std::vector<PinnedApiOrigin>& compiledPinnedOrigins() {
  static const std::vector<PinnedApiOrigin> origins = [] {
    std::vector<PinnedApiOrigin> result;
    for (const auto& origin : build_config::kPinnedOrigins) {
      // Base64 text becomes raw DER bytes here, the same form the development branch stores in its
      // origins.
      result.push_back({text(origin.url), text(origin.host),
                        QByteArray::fromBase64(QByteArray(origin.certificateBase64.data(),
                                                          qsizetype(origin.certificateBase64.size())))});
    }
    return result;
  }();
  return origins;
}

QString productionBaseUrl() { return text(build_config::kProductionBaseUrl); }

// A production build adds nothing to the system's certificates.
QList<QSslCertificate> developmentTrustedCertificates() { return {}; }

namespace {

std::vector<QString> mirrorUrls() {
  std::vector<QString> urls;
  for (auto url : build_config::kMirrorUrls) urls.push_back(text(url));
  return urls;
}

std::vector<std::pair<QString, QString>> mirrorSigningKeys() {
  std::vector<std::pair<QString, QString>> keys;
  for (const auto& key : build_config::kMirrorSigningKeys) keys.emplace_back(text(key.keyId), text(key.publicKeyBase64Url));
  return keys;
}

}  // namespace

#endif  // TOVRIN_DEVELOPMENT_BACKEND

ApiEndpoints compiledEndpoints() {
  // Filled by position, so the order must follow the fields of ApiEndpoints. Several neighbours
  // share a type, and swapping two of them would still compile.
  return ApiEndpoints{productionBaseUrl(), compiledBaseUrls(), compiledPinnedOrigins(), mirrorUrls(),
                      mirrorSigningKeys()};
}

}  // namespace tovrin::kelvo
