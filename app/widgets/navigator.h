#pragma once

#include "widgets/page_route.h"
#include "widgets/ui_context.h"

#include <QPointer>
#include <QWidget>
#include <any>
#include <optional>
#include <vector>
// moc cannot parse the coroutine headers.
#ifndef Q_MOC_RUN
#include "common/async/future.h"
#include <qcoro/qcorotask.h>
#endif

namespace tovrin {

class BottomSheetRoute;
class SnackBarHost;

struct SheetOptions {
  bool enableDrag = true;
  bool isDismissible = true;
  bool showDragHandle = true;
};

#ifndef Q_MOC_RUN
namespace detail {
// Takes the result out of a finished route; a route popped without a value of the expected
// type gives nullopt, as a dismissed sheet does; one that ends with the navigator throws OwnerGone.
template <class T>
QCoro::Task<std::optional<T>> awaitRouteResult(tovrin::Future<std::any> future) {
  const std::any& result = co_await future;
  if (const T* value = std::any_cast<T>(&result)) co_return *value;
  co_return std::nullopt;
}
}  // namespace detail
#endif

// The stack of full-screen pages and modal bottom sheets of one window, and the snack-bar
// host above them. push/replace/showCustomBottomSheet give a task of the route's result.
//
// The keyboard stays with the top route: Tab and Shift+Tab cycle through its controls and never
// reach a page behind a sheet's scrim; a sheet takes the focus as it opens (its content's focus
// proxy, or its first control) and gives it back to where it was when it closes; Escape closes
// a dismissible sheet; Enter presses a focused button as Space does.
class Navigator : public QWidget {
  Q_OBJECT
 public:
  Navigator(const UiContext& ui, QWidget* parent = nullptr);
  ~Navigator() override;

  // The nearest navigator above a widget, or null.
  static Navigator* of(const QWidget* widget);

  // Clears the stack and shows page as its only route (completing the others with nothing),
  // without a transition.
  void setRoot(QWidget* page);

  // The page comes in over the one below, which stays visible until the transition ends.
  template <class T>
  QCoro::Task<std::optional<T>> push(QWidget* page, PageTransition transition = PageTransition::standard) {
    return detail::awaitRouteResult<T>(pushRoute(page, false, transition, true));
  }
  // Replaces the top page; the replaced page's waiter gets nothing at once, and the page
  // itself goes when the new one is in.
  template <class T>
  QCoro::Task<std::optional<T>> replace(QWidget* page, PageTransition transition = PageTransition::standard) {
    return detail::awaitRouteResult<T>(pushRoute(page, true, transition, true));
  }
  template <class T>
  QCoro::Task<std::optional<T>> showCustomBottomSheet(QWidget* child, SheetOptions options = {}) {
    return detail::awaitRouteResult<T>(pushSheet(child, options));
  }

  // Pops the top route (sheet or page) with result; the root page is never popped.
  void pop(std::any result = {});
  // Pops the route that holds widget, if it is the top one.
  void popFrom(const QWidget* widget, std::any result = {});
  bool canPop() const { return routes_.size() > 1; }
  int depth() const { return static_cast<int>(routes_.size()); }
  // True when widget lies in the top route (nothing covers it).
  bool isTopRoute(const QWidget* widget) const;
  // The top route: a BottomSheetRoute or the PageRoute that holds a page.
  QWidget* topRoute() const;

  SnackBarHost& messenger() { return *messenger_; }
  const UiContext& ui() const { return ui_; }

 signals:
  void routesChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Route {
    QPointer<QWidget> widget;
    tovrin::Completer<std::any> result;
    bool sheet = false;
    // The page this one replaced, kept under it until it is in.
    QPointer<QWidget> replaced;
    // Where the focus was when this route came; it goes back there when the route leaves.
    QPointer<QWidget> focusBefore;
  };

  // The controls of a route that Tab reaches, in tab order.
  static QList<QWidget*> tabChain(QWidget* route);
  void focusInto(QWidget* route, QWidget* content);
  void returnFocus(const Route& left);

  tovrin::Future<std::any> pushRoute(QWidget* page, bool replaceTop, PageTransition transition, bool animate);
  tovrin::Future<std::any> pushSheet(QWidget* child, SheetOptions options);
  void popRoute(std::any result, bool animate);
  void showTopPages();
  void followEnd(QWidget* routeWidget);
  void dropEndedRoutes(const QObject* gone);

  const UiContext& ui_;
  std::vector<Route> routes_;
  SnackBarHost* messenger_;
};

}  // namespace tovrin
