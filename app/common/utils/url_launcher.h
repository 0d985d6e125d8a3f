#pragma once

#include "common/async/lifetime_scope.h"

#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace tovrin {

// A launch the launcher refused before asking the system (scheme or address not allowed).
class UrlLaunchRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens addresses outside the client (the default browser).
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // True when the system took the address; false or an exception when it did not.
  virtual QCoro::Task<bool> launchExternal(const QUrl& url) = 0;
  // The same for a caller whose addresses may have other schemes than the web's (a messenger's
  // own links); anything outside `allowedSchemes` is refused as launchExternal refuses.
  virtual QCoro::Task<bool> launchAllowing(const QUrl& url, QStringList allowedSchemes) = 0;
};

// Outside addresses may only be web pages with a host: anything else would let a remote
// document start arbitrary handlers on this machine.
class ExternalUrlPolicy {
 public:
  static const QStringList& webSchemes();  // "https", "http"
  // Throws UrlLaunchRefused naming the scheme (never the whole address) when not allowed.
  static void check(const QUrl& url, const QStringList& allowedSchemes = webSchemes());
};

// The desktop's own handler for web addresses.
class DesktopUrlLauncher final : public UrlLauncher {
 public:
  QCoro::Task<bool> launchExternal(const QUrl& url) override { return open(url, ExternalUrlPolicy::webSchemes()); }
  QCoro::Task<bool> launchAllowing(const QUrl& url, QStringList allowedSchemes) override {
    return open(url, std::move(allowedSchemes));
  }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<bool> open(QUrl url, QStringList allowedSchemes);

  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
