/*
 * Provides the sign-in window from a library that is loaded at run time, and connects its
 * callbacks to a future. open ends the previous sign-in, checks the address, obtains the module's
 * window and gives the caller a future that the module's callback completes. The module receives
 * two hooks, one to judge navigations and one to log, so those decisions stay on this side. The
 * outcome of loading is remembered in state_, and pending_ holds the sign-in that close or
 * destruction must end.
 */
#include "data/services/loadable_oauth_browser_window.h"

#include <QMetaType>
#include <QVariant>

#include "common/logging/app_logger.h"
#include "common/utils/safe_url_summary.h"
#include "data/services/oauth_redirect.h"
#include "oauth_window/oauth_window_module.h"

namespace tovrin {
namespace {

Json urlSummary(const QUrl& url) { return safeUrlSummary(url.toString(QUrl::FullyEncoded)); }

// Translates the application's decision into the module's own enum, keeping the module independent
// of the former's type.
OAuthWindowNavigation decide(const QUrl& url, const QUrl& redirectUrl, bool isMainFrame) {
  switch (decideOAuthNavigation(url, redirectUrl, isMainFrame)) {
    case OAuthNavigation::Load:
      return OAuthWindowNavigation::Load;
    case OAuthNavigation::Capture:
      return OAuthWindowNavigation::Capture;
    case OAuthNavigation::Refuse:
      return OAuthWindowNavigation::Refuse;
  }
  // A value outside the enum is refused, so an unexpected decision cannot load a page.
  return OAuthWindowNavigation::Refuse;
}

// The module's log lines, with every address reduced to what a log may say of it.
void log(OAuthWindowLogLevel level, const QString& message, const QVariantMap& fields) {
  Json context = Json::object();
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const QVariant& value = it.value();
    const std::string key = it.key().toStdString();
    // The stored type is what selects the summary, so the module has to pass addresses as QUrl and
    // not as text.
    if (value.metaType().id() == QMetaType::QUrl) {
      context[key] = urlSummary(value.toUrl());
    } else if (value.metaType().id() == QMetaType::Bool) {
      context[key] = value.toBool();
    } else {
      context[key] = value.toString().toStdString();
    }
  }
  switch (level) {
    case OAuthWindowLogLevel::Info:
      AppLogger::info(message, context);
      break;
    case OAuthWindowLogLevel::Warning:
      AppLogger::warning(message, context);
      break;
    case OAuthWindowLogLevel::Error:
      AppLogger::error(message, {}, context);
      break;
  }
}

}  // namespace

LoadableOAuthBrowserWindow::LoadableOAuthBrowserWindow(QString modulePath) : modulePath_(std::move(modulePath)) {}

LoadableOAuthBrowserWindow::~LoadableOAuthBrowserWindow() {
  // The window goes first, while pending_ still exists; then a sign-in still waiting is released
  // with none instead of hanging.
  window_.reset();
  pending_.complete(std::nullopt);
}

OAuthWindowModule* LoadableOAuthBrowserWindow::window() {
  if (state_ != ModuleState::NotLoaded) return window_.get();
  // Set before the attempt, so each early return below leaves the module marked unavailable and
  // later calls give null without trying again. Success overwrites it at the end.
  state_ = ModuleState::Unavailable;
  library_.setFileName(modulePath_);
  if (!library_.load()) {
    AppLogger::warning("Google sign-in window unavailable: its module did not load",
                       {{"path", modulePath_.toStdString()}, {"error", library_.errorString().toStdString()}});
    return nullptr;
  }
  auto factory = reinterpret_cast<OAuthWindowFactory>(library_.resolve(kOAuthWindowFactorySymbol));
  if (factory == nullptr) {
    AppLogger::warning("Google sign-in window unavailable: its module has no window factory",
                       {{"path", modulePath_.toStdString()}, {"error", library_.errorString().toStdString()}});
    return nullptr;
  }
  // The hooks live in this call's stack frame, so the factory must copy what it wants to keep, not
  // the pointer.
  const OAuthWindowHooks hooks{.decide = decide, .log = log};
  window_.reset(factory(kOAuthWindowModuleVersion, &hooks));
  // A module that refuses says why itself, unless it is of another version.
  if (!window_) {
    AppLogger::warning("Google sign-in window unavailable: its module made no window",
                       {{"path", modulePath_.toStdString()}});
    return nullptr;
  }
  state_ = ModuleState::Loaded;
  return window_.get();
}

Future<std::optional<QUrl>> LoadableOAuthBrowserWindow::open(const QUrl& authorizationUrl, const QUrl& redirectUrl,
                                                             QSize size) {
  // Comes before the address check, so even a refused address ends the earlier sign-in.
  finish();
  if (decideOAuthNavigation(authorizationUrl, redirectUrl, true) != OAuthNavigation::Load) {
    AppLogger::error("Google sign-in window not opened on this address", {}, {{"url", urlSummary(authorizationUrl)}});
    Completer<std::optional<QUrl>> none;
    // A refused address gives none, which the caller sees as a closed window, while a missing
    // module gives an error.
    none.complete(std::nullopt);
    return none.future();
  }
  OAuthWindowModule* module = window();
  if (module == nullptr) return UnavailableOAuthBrowserWindow().open(authorizationUrl, redirectUrl, size);
  pending_ = Completer<std::optional<QUrl>>();
  // The callback holds its own completer and not this object. A late call from an earlier window
  // therefore completes that earlier sign-in and not the new one, and pending_ is set before the
  // module can call back.
  Completer<std::optional<QUrl>> pending = pending_;
  module->open(authorizationUrl, redirectUrl, size, [pending](std::optional<QUrl> landed) mutable {
    if (landed) AppLogger::info("Google sign-in window reached the redirect");
    pending.complete(std::move(landed));
  });
  AppLogger::info("Google sign-in window opened", {{"url", urlSummary(authorizationUrl)}});
  return pending_.future();
}

void LoadableOAuthBrowserWindow::close() { finish(); }

void LoadableOAuthBrowserWindow::finish() {
  // Closing first lets the module stop before the waiting sign-in is released with none.
  if (window_) window_->close();
  pending_.complete(std::nullopt);
}

}  // namespace tovrin
