#pragma once

#include <QPointer>

#include <memory>

#include "common/async/future.h"
#include "data/services/google_sign_in_service_impl.h"

namespace tovrin {

namespace detail {
class OAuthWebWindow;
}

// The sign-in window over the embedded browser. Each sign-in gets a fresh off-the-record
// profile, so nothing of one sign-in (cookies, cache, storage) is there for the next.
class WebEngineOAuthWindow final : public OAuthBrowserWindow {
 public:
  // Null (and a log line) when the browser cannot run here: its helper process is not
  // installed, or the program runs as root with the browser's sandbox on.
  static std::unique_ptr<WebEngineOAuthWindow> create();
  ~WebEngineOAuthWindow() override;

  Future<std::optional<QUrl>> open(const QUrl& authorizationUrl, const QUrl& redirectUrl, QSize size) override;
  void close() override;

 private:
  WebEngineOAuthWindow() = default;
  // Closes the open window, if any; its sign-in gives none.
  void finish();

  Completer<std::optional<QUrl>> pending_;
  QPointer<detail::OAuthWebWindow> window_;
};

}  // namespace tovrin
