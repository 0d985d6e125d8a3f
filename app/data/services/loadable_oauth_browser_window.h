#pragma once

#include <QLibrary>
#include <QString>

#include <memory>

#include "common/async/future.h"
#include "data/services/google_sign_in_service_impl.h"

namespace tovrin {

class OAuthWindowModule;

// The Google sign-in window of the separate module (data/oauth_window.so), loaded on the first
// sign-in rather than at start: the embedded browser's libraries are large and most users never
// open it. A module that is missing, unreadable or cannot run its browser here makes every
// sign-in end with "google-sign-in-unavailable", as in a build without the browser.
class LoadableOAuthBrowserWindow final : public OAuthBrowserWindow {
 public:
  explicit LoadableOAuthBrowserWindow(QString modulePath);
  ~LoadableOAuthBrowserWindow() override;

  Future<std::optional<QUrl>> open(const QUrl& authorizationUrl, const QUrl& redirectUrl, QSize size) override;
  void close() override;

 private:
  enum class ModuleState { NotLoaded, Loaded, Unavailable };

  // The module's window, loaded on the first call; null once it turned out unavailable.
  OAuthWindowModule* window();
  // Closes the open window, if any; its sign-in gives none.
  void finish();

  QString modulePath_;
  ModuleState state_ = ModuleState::NotLoaded;
  // Never unloaded: the browser keeps threads and Qt keeps pointers into it until the process ends.
  QLibrary library_;
  std::unique_ptr<OAuthWindowModule> window_;
  Completer<std::optional<QUrl>> pending_;
};

}  // namespace tovrin
