#pragma once

#include <QList>
#include <QUrl>

#include "common/utils/url_launcher.h"

namespace tovrin::testing {

// Records every launch; applies the same scheme policy as the real launcher, then answers
// `result` or throws when `fail` is set.
class FakeUrlLauncher final : public UrlLauncher {
 public:
  QCoro::Task<bool> launchExternal(const QUrl& url) override { return launch(url, ExternalUrlPolicy::webSchemes()); }
  QCoro::Task<bool> launchAllowing(const QUrl& url, QStringList allowedSchemes) override {
    return launch(url, std::move(allowedSchemes));
  }

  QCoro::Task<bool> launch(QUrl url, QStringList allowedSchemes) {
    requests.append(url);
    ExternalUrlPolicy::check(url, allowedSchemes);
    if (fail) {
      throw std::runtime_error("launch failed");
    }
    launched.append(url);
    co_return result;
  }

  QList<QUrl> requests;
  QList<QUrl> launched;
  bool result = true;
  bool fail = false;
};

}  // namespace tovrin::testing
