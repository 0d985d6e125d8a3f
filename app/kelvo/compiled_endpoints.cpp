#include "kelvo/compiled_endpoints.h"

#include "kelvo/build_config.h"

namespace tovrin::kelvo {

namespace {

QString text(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

}  // namespace

const std::vector<QString>& compiledBaseUrls() {
  static const std::vector<QString> urls = [] {
    std::vector<QString> result;
    for (auto url : build_config::kCompiledBaseUrls) result.push_back(text(url));
    return result;
  }();
  return urls;
}

const std::vector<PinnedApiOrigin>& compiledPinnedOrigins() {
  static const std::vector<PinnedApiOrigin> origins = [] {
    std::vector<PinnedApiOrigin> result;
    for (const auto& origin : build_config::kPinnedOrigins) {
      result.push_back({text(origin.url), text(origin.host),
                        QByteArray::fromBase64(QByteArray(origin.certificateBase64.data(),
                                                          qsizetype(origin.certificateBase64.size())))});
    }
    return result;
  }();
  return origins;
}

QString productionBaseUrl() { return text(build_config::kProductionBaseUrl); }

}  // namespace tovrin::kelvo
