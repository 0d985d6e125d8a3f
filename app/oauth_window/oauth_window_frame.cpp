/*
 * Applies the redirect rule to the page's navigations and turns the outcome into one answer: the
 * redirect address, or none when the user closes the window. Requests to load and changes of
 * address both go through decideOAuthNavigation, and a capture or a close ends in done(). onDone_
 * is the state they share: an answer is due only while it is set, and both done() and dismiss()
 * empty it.
 */
#include "oauth_window/oauth_window_frame.h"

#include <QTimer>

#include "data/services/oauth_redirect.h"

namespace tovrin::sign_in_window {

OAuthWindowFrame::OAuthWindowFrame(WindowSetup setup)
    : QWidget(nullptr, Qt::Window),
      redirectUrl_(std::move(setup.redirectUrl)),
      log_(std::move(setup.log)),
      onDone_(std::move(setup.onDone)) {
  setObjectName(QStringLiteral("googleSignInWindow"));
}

void OAuthWindowFrame::dismiss() {
  onDone_ = nullptr;
  hide();
  deleteLater();
}

bool OAuthWindowFrame::allowNavigation(const QUrl& url, bool isMainFrame) {
  switch (decideOAuthNavigation(url, redirectUrl_, isMainFrame)) {
    case OAuthNavigation::Load:
      return true;
    case OAuthNavigation::Capture:
      done(url);
      return false;
    case OAuthNavigation::Refuse:
      log(LogLevel::Warning, QStringLiteral("Sign-in window refused a navigation"),
          {{"url", loggableAddress(url).toStdString()}, {"main_frame", isMainFrame}});
      return false;
  }
  return false;
}

void OAuthWindowFrame::captureIfRedirect(const QUrl& url) {
  if (decideOAuthNavigation(url, redirectUrl_, true) == OAuthNavigation::Capture) done(url);
}

void OAuthWindowFrame::log(LogLevel level, const QString& message, nlohmann::ordered_json fields) const {
  if (log_) log_(level, message, std::move(fields));
}

void OAuthWindowFrame::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (onDone_) log(LogLevel::Info, QStringLiteral("Google sign-in window closed by the user"));
  done(std::nullopt);
}

void OAuthWindowFrame::done(std::optional<QUrl> landed) {
  if (!onDone_) return;
  // Emptied before hide() and the timer, so a second capture or a close in the meantime returns
  // above. The timer has this window as its context: if the window is destroyed first, the
  // callback never runs.
  auto onDone = std::exchange(onDone_, nullptr);
  hide();
  QTimer::singleShot(0, this, [this, onDone = std::move(onDone), landed = std::move(landed)]() {
    onDone(landed);
    deleteLater();
  });
}

}  // namespace tovrin::sign_in_window
