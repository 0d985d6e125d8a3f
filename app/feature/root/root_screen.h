#pragma once

#include "common/utils/app_update_url_utils.h"
#include "common/utils/url_launcher.h"
#include "feature/app/screen_registry.h"
#include "feature/root/root_route_controller.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <memory>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class CircularProgress;

// The turning indicator in one colour.
CircularProgress* coloredProgress(QColor color, QWidget* parent = nullptr);

// The screen that makes an outdated version update before use: it cannot be left, and its one
// button opens the download page.
class ForceUpdateView final : public QWidget {
  Q_OBJECT
 public:
  ForceUpdateView(const UiContext& ui, bool russian, QString latestVersion, QString iosStoreUrl,
                  QString androidStoreUrl, AppUpdateUrlUtils& updateUrls, UrlLauncher& launcher,
                  QWidget* parent = nullptr);

  bool opening() const { return opening_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> openStore();
#endif
  void refresh();

  QString iosStoreUrl_;
  QString androidStoreUrl_;
  AppUpdateUrlUtils& updateUrls_;
  UrlLauncher& launcher_;
  bool opening_ = false;
  QPushButton* button_;
  CircularProgress* buttonProgress_;
  // Last: ends the view's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

// The first page below the root application: a loading indicator until the route decision, then
// the forced update, the login or the home screen.
class RootScreen final : public QWidget {
  Q_OBJECT
 public:
  RootScreen(ScreenContext& context, const ScreenRegistry& screens, RootRouteSources& sources,
             std::shared_ptr<RemoteConfigService> config, AppUpdateUrlUtils& updateUrls, QString appVersion,
             QWidget* parent = nullptr);
  ~RootScreen() override;

  // What the screen shows now.
  enum class Shown { loading, forceUpdate, login, home };

  RootRouteController& controller() { return *controller_; }
  QWidget* content() const { return content_; }

 signals:
  // The first page the route decision opened (login, home or the forced update) has been drawn.
  // Once per screen.
  void firstPageDrawn();

 private:
  void showRecord();
  bool russian() const;

  ScreenContext& context_;
  const ScreenRegistry& screens_;
  AppUpdateUrlUtils& updateUrls_;
  std::unique_ptr<RootRouteController> controller_;
  QPointer<QWidget> content_;
  QPointer<QWidget> screen_;
  Shown shown_ = Shown::loading;
  std::optional<RootRouteRecord> shownRecord_;
  bool pageWatched_ = false;
};

}  // namespace tovrin
