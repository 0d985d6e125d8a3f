#include "widgets/navigator.h"

#include "common/async/connect_guarded.h"
#include "widgets/bottom_sheet.h"
#include "widgets/snack_bar.h"

#include <QResizeEvent>

namespace tovrin {

Navigator::Navigator(const UiContext& ui, QWidget* parent)
    : QWidget(parent), ui_(ui), messenger_(new SnackBarHost(ui, this)) {
  setObjectName(QStringLiteral("app-navigator"));
  setAttribute(Qt::WA_StyledBackground);
}

Navigator::~Navigator() {
  // The route widgets end after this body, with the members gone: they must not call back.
  for (QObject* child : children()) child->disconnect(this);
  // Waiters learn that their routes are gone before the widgets go.
  auto routes = std::move(routes_);
  for (auto& r : routes) r.result.complete(std::any{});
}

Navigator* Navigator::of(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* nav = qobject_cast<Navigator*>(w)) return nav;
  }
  return nullptr;
}

namespace {

void dropWidget(const QPointer<QWidget>& widget) {
  if (!widget) return;
  widget->hide();
  widget->deleteLater();
}

}  // namespace

void Navigator::setRoot(QWidget* page) {
  auto old = std::move(routes_);
  routes_.clear();
  for (auto& r : old) {
    dropWidget(r.replaced);
    dropWidget(r.widget);
    r.result.complete(std::any{});
  }
  pushRoute(page, false, PageTransition::standard, false);
}

tovrin::Future<std::any> Navigator::pushRoute(QWidget* page, bool replaceTop, PageTransition transition,
                                              bool animate) {
  auto* pageRoute = new PageRoute(ui_, page, transition, this);
  pageRoute->setGeometry(rect());
  followEnd(pageRoute);
  Route route;
  route.widget = pageRoute;
  auto future = route.result.future();
  QPointer<QWidget> replaced;
  std::optional<tovrin::Completer<std::any>> replacedResult;
  if (replaceTop && !routes_.empty()) {
    Route old = std::move(routes_.back());
    routes_.pop_back();
    replaced = old.widget;
    replacedResult = std::move(old.result);
  }
  animate = animate && (!routes_.empty() || replaced);
  // A page removed before it is in (a new root, a quick pop) takes the page it replaced along.
  if (animate) route.replaced = replaced;
  routes_.push_back(std::move(route));
  if (animate) {
    connectGuarded(pageRoute, &PageRoute::enterFinished, this, "pageRoute enterFinished", [this, replaced] {
      if (replaced) replaced->deleteLater();
      showTopPages();
    });
  }
  // Entering first, so that the page below stays visible under it.
  if (animate) {
    pageRoute->animateIn();
  } else {
    pageRoute->showSettled();
  }
  showTopPages();
  if (replaced) {
    // The replaced page stays under the new one until that is in.
    replaced->setAttribute(Qt::WA_TransparentForMouseEvents);
    replaced->stackUnder(pageRoute);
    if (!animate) {
      replaced->hide();
      replaced->deleteLater();
    }
  }
  emit routesChanged();
  if (replacedResult) replacedResult->complete(std::any{});
  return future;
}

tovrin::Future<std::any> Navigator::pushSheet(QWidget* child, SheetOptions options) {
  auto* sheet = new BottomSheetRoute(ui_, child, options, this);
  followEnd(sheet);
  Route route;
  route.widget = sheet;
  route.sheet = true;
  auto future = route.result.future();
  routes_.push_back(std::move(route));
  connectGuarded(sheet, &BottomSheetRoute::dismissRequested, this, "BottomSheetRoute dismissRequested", [this, sheet] {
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
  if (routes_.size() <= 1) return;
  Route top = std::move(routes_.back());
  routes_.pop_back();
  dropWidget(top.replaced);
  if (auto* sheet = qobject_cast<BottomSheetRoute*>(top.widget.data()); sheet && animate) {
    connectGuarded(sheet, &BottomSheetRoute::exitFinished, sheet, "BottomSheetRoute exitFinished",
                   &QObject::deleteLater);
    sheet->setAttribute(Qt::WA_TransparentForMouseEvents);
    sheet->animateOut();
  } else if (auto* page = qobject_cast<PageRoute*>(top.widget.data()); page && animate) {
    // It stays above the page it uncovers until it is out.
    connectGuarded(page, &PageRoute::exitFinished, page, "PageRoute exitFinished", &QObject::deleteLater);
    page->raise();
    if (messenger_->current()) messenger_->current()->raise();
    page->animateOut();
  } else if (top.widget) {
    top.widget->hide();
    top.widget->deleteLater();
  }
  showTopPages();
  emit routesChanged();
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

void Navigator::followEnd(QWidget* routeWidget) {
  connectGuarded(routeWidget, &QObject::destroyed, this, "routeWidget destroyed",
                 [this](QObject* gone) { dropEndedRoutes(gone); });
}

void Navigator::dropEndedRoutes(const QObject* gone) {
  // A route whose widget was destroyed by someone else (its owner went) is over: its waiter
  // hears so, as it would from a pop. The navigator's own pops have left the list already.
  std::vector<Completer<std::any>> ended;
  std::erase_if(routes_, [&](Route& r) {
    // A widget emits `destroyed` before its guards are cleared.
    if (r.widget && r.widget.data() != gone) return false;
    dropWidget(r.replaced);
    ended.push_back(std::move(r.result));
    return true;
  });
  if (ended.empty()) return;
  showTopPages();
  emit routesChanged();
  for (auto& result : ended) result.complete(std::any{});
}

QWidget* Navigator::topRoute() const { return routes_.empty() ? nullptr : routes_.back().widget.data(); }

void Navigator::showTopPages() {
  // The top page and every sheet above it are visible; pages below the top page are not,
  // except the one under a page that is still coming in.
  bool covered = false;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (!it->widget) continue;
    it->widget->setVisible(!covered);
    if (it->sheet) continue;
    if (!covered) it->widget->lower();
    auto* page = qobject_cast<PageRoute*>(it->widget.data());
    if (!page || !page->isEntering()) covered = true;
  }
}

void Navigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto& r : routes_) {
    if (r.widget) r.widget->setGeometry(rect());
  }
}

}  // namespace tovrin
