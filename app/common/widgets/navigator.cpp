/*
 * Keeps a stack of routes, pages and bottom sheets, as child widgets that fill this one. Pushing
 * returns a future for the route's result, and that result is completed when the route is popped,
 * replaced or cleared, or when the navigator is destroyed. Pushes and pops emit routesChanged once
 * the stack is up to date.
 */
#include "common/widgets/navigator.h"

#include "common/widgets/bottom_sheet.h"
#include "common/widgets/snack_bar.h"

#include <QResizeEvent>

Navigator::Navigator(const UiContext& ui, QWidget* parent)
    : QWidget(parent), ui_(ui), messenger_(new SnackBarHost(ui, this)) {
  setObjectName(QStringLiteral("app-navigator"));
  setAttribute(Qt::WA_StyledBackground);
}

Navigator::~Navigator() {
  // Waiters learn that their routes are gone before the widgets go.
  auto routes = std::move(routes_);
  for (auto& r : routes) r.result.complete(std::any{});
}

Navigator* Navigator::of(const QWidget* widget) {
  // The search starts at the parent, so a navigator passed in finds the one around it, not itself.
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* nav = qobject_cast<Navigator*>(w)) return nav;
  }
  return nullptr;
}

void Navigator::setRoot(QWidget* page) {
  auto old = std::move(routes_);
  routes_.clear();
  for (auto& r : old) {
    if (r.widget) r.widget->deleteLater();
    r.result.complete(std::any{});
  }
  pushRoute(page, false);
}

tovrin::Future<std::any> Navigator::pushRoute(QWidget* page, bool replaceTop) {
  Route route;
  route.widget = page;
  // Taken now because the route, with its result, is moved into routes_ below.
  auto future = route.result.future();
  page->setParent(this);
  page->setGeometry(rect());
  if (replaceTop && !routes_.empty()) {
    Route old = std::move(routes_.back());
    routes_.pop_back();
    if (old.widget) old.widget->deleteLater();
    old.result.complete(std::any{});
  }
  routes_.push_back(std::move(route));
  showTopPages();
  emit routesChanged();
  return future;
}

tovrin::Future<std::any> Navigator::pushSheet(QWidget* child, SheetOptions options) {
  auto* sheet = new BottomSheetRoute(ui_, child, options, this);
  Route route;
  route.widget = sheet;
  route.sheet = true;
  auto future = route.result.future();
  routes_.push_back(std::move(route));
  connect(sheet, &BottomSheetRoute::dismissRequested, this, [this, sheet] {
    // A sheet that is no longer on top must not pop, or it would remove the route above it.
    if (topRoute() == sheet) pop(std::any{});
  });
  sheet->setGeometry(rect());
  sheet->show();
  sheet->raise();
  if (messenger_->current()) messenger_->current()->raise();
  sheet->animateIn();
  emit routesChanged();
  return future;
}

void Navigator::pop(std::any result) { popRoute(std::move(result), true); }

void Navigator::popFrom(const QWidget* widget, std::any result) {
  if (isTopRoute(widget)) pop(std::move(result));
}

void Navigator::popRoute(std::any result, bool animate) {
  // The last route stays; the result passed in is then dropped and no signal is sent.
  if (routes_.size() <= 1) return;
  Route top = std::move(routes_.back());
  routes_.pop_back();
  // The sheet has already left routes_, so it lives on only for its exit animation and is deleted
  // when that ends.
  if (auto* sheet = qobject_cast<BottomSheetRoute*>(top.widget.data()); sheet && animate) {
    connect(sheet, &BottomSheetRoute::exitFinished, sheet, &QObject::deleteLater);
    sheet->setAttribute(Qt::WA_TransparentForMouseEvents);
    sheet->animateOut();
  } else if (top.widget) {
    top.widget->hide();
    top.widget->deleteLater();
  }
  showTopPages();
  emit routesChanged();
  // Completed last, so a waiter that resumes here finds the stack and the visible widgets already
  // updated.
  top.result.complete(std::move(result));
}

bool Navigator::isTopRoute(const QWidget* widget) const {
  const QWidget* top = topRoute();
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == top) return true;
    if (w == this) return false;
  }
  return false;
}

QWidget* Navigator::topRoute() const { return routes_.empty() ? nullptr : routes_.back().widget.data(); }

void Navigator::showTopPages() {
  // The top page and every sheet above it are visible; pages below the top page are not.
  bool pageShown = false;
  // With page A, page B and sheet S pushed in that order, the walk shows S, shows B and lowers it
  // beneath S, then hides A.
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (!it->widget) continue;
    if (it->sheet) {
      it->widget->setVisible(!pageShown);
      continue;
    }
    it->widget->setVisible(!pageShown);
    if (!pageShown) it->widget->lower();
    pageShown = true;
  }
}

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto& r : routes_) {
    if (r.widget) r.widget->setGeometry(rect());
  }
}
