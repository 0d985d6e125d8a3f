#pragma once

// What app.so and the sign-in window module (data/oauth_window.so) share. The module is the only
// library that links the embedded browser; app.so loads it on the first Google sign-in. Only Qt
// and standard types cross: the module never links the application's code, so whatever it needs
// of the application (the navigation rule, the log) comes in as callbacks.

#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tovrin {

// Raised whenever this header changes in a way the other side would misread.
inline constexpr int kOAuthWindowModuleVersion = 1;
inline constexpr char kOAuthWindowModuleFileName[] = "oauth_window.so";
inline constexpr char kOAuthWindowFactorySymbol[] = "tovrinCreateOAuthWindow";

// What the window does with a navigation; the application decides.
enum class OAuthWindowNavigation {
  Load,     // an https page (or a frame's blank document)
  Capture,  // the redirect in the top frame: hand it over, never load it
  Refuse,   // anything else
};

enum class OAuthWindowLogLevel { Info, Warning, Error };

struct OAuthWindowHooks {
  std::function<OAuthWindowNavigation(const QUrl& url, const QUrl& redirectUrl, bool isMainFrame)> decide;
  // A QUrl among the fields is summarised by the application (never its query or fragment).
  std::function<void(OAuthWindowLogLevel level, const QString& message, const QVariantMap& fields)> log;
};

// The module's sign-in windows, one open at a time.
class OAuthWindowModule {
 public:
  virtual ~OAuthWindowModule() = default;
  // Closes the open window, if any (its onDone is never called), and opens one of `size` on
  // `authorizationUrl`. `onDone` is called once, from the event loop: with the first address
  // under `redirectUrl` the window was sent to, or none when the user closed it.
  virtual void open(const QUrl& authorizationUrl, const QUrl& redirectUrl, QSize size,
                    std::function<void(std::optional<QUrl>)> onDone) = 0;
  // Closes the open window, if any; its onDone is never called.
  virtual void close() = 0;
};

// The module's one export. Null when `version` is not the module's or the browser cannot run
// here (the reason goes to hooks.log). The caller owns the result.
using OAuthWindowFactory = OAuthWindowModule* (*)(int version, const OAuthWindowHooks* hooks);

}  // namespace tovrin
