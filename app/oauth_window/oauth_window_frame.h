#pragma once

// The window of the sign-in window program, whatever shows the page: it follows the client's
// redirect rule, answers once from the event loop, and never once it was dismissed.

#include <QCloseEvent>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include "data/services/sign_in_window_protocol.h"

namespace tovrin::sign_in_window {

using WindowLog = std::function<void(LogLevel level, const QString& message, nlohmann::ordered_json fields)>;

// What a window is made from.
struct WindowSetup {
  QUrl redirectUrl;
  WindowLog log;
  // Called once: with the redirect address the window was sent to, or none when it was closed.
  std::function<void(std::optional<QUrl>)> onDone;
};

class OAuthWindowFrame : public QWidget {
 public:
  explicit OAuthWindowFrame(WindowSetup setup);

  virtual void load(const QUrl& url) = 0;

  // Closed from the client's side: no answer is due any more.
  void dismiss();

 protected:
  // Whether the page may go to `url`. The redirect in the top frame is handed over instead of
  // loaded; anything else the rule refuses is logged by its scheme and host.
  bool allowNavigation(const QUrl& url, bool isMainFrame);
  // A page that rewrites its own address (history API) to the redirect is caught here.
  void captureIfRedirect(const QUrl& url);
  void log(LogLevel level, const QString& message, nlohmann::ordered_json fields = nlohmann::ordered_json::object()) const;

  void closeEvent(QCloseEvent* event) override;

  // Answers once, after the page's call into us has returned.
  void done(std::optional<QUrl> landed);

 private:
  QUrl redirectUrl_;
  WindowLog log_;
  std::function<void(std::optional<QUrl>)> onDone_;
};

}  // namespace tovrin::sign_in_window
