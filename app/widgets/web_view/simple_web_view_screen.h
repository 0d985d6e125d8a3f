#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

#include "common/json/json.h"
#include "common/utils/url_launcher.h"

namespace tovrin {

// Shows a web page by handing it to the default browser: a loading page, the launch after
// the first frame, then the screen asks to be closed whether or not the launch worked.
class SimpleWebViewScreen : public QWidget {
  Q_OBJECT

 public:
  SimpleWebViewScreen(QString url, QString title, QString source, Json logContext, UrlLauncher& launcher,
                      QWidget* parent = nullptr);
  ~SimpleWebViewScreen() override;

  const QString& url() const { return url_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 signals:
  // The screen is done; whoever pushed it closes it.
  void popRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> launchAfterFirstFrame();
#endif
  void onApplicationStateChanged(Qt::ApplicationState state);
  Json logContext(const Json& fields) const;
  void updateTitleElision();

  QString url_;
  QString title_;
  QString source_;
  Json extraLogContext_;
  UrlLauncher& launcher_;
  QLabel* titleLabel_;
  // This platform has no embedded web view: the page always opens outside.
  const bool embeddedWebViewSupported_ = false;
  const bool isLoading_ = true;
  const int navigationRequests_ = 0;
  const int urlChanges_ = 0;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
