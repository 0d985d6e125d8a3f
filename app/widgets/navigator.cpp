#include "widgets/navigator.h"

#include "common/async/connect_guarded.h"
#include "common/async/lifetime_scope.h"
#include "widgets/bottom_sheet.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QRadioButton>
#include <QResizeEvent>

namespace tovrin {

Navigator::Navigator(const UiContext& ui, QWidget* parent)
    : QWidget(parent), ui_(ui), messenger_(new SnackBarHost(ui, this)) {
  setObjectName(QStringLiteral("app-navigator"));
  setAttribute(Qt::WA_StyledBackground);
  // Enter reaches a focused button before the sheet or page around it can take it for itself.
  qApp->installEventFilter(this);
}

Navigator::~Navigator() {
  qApp->removeEventFilter(this);
  // The route widgets end after this body, with the members gone: they must not call back.
  for (QObject* child : children()) child->disconnect(this);
  // Waiters learn that their routes are gone before the widgets go: as a cancellation, not as a
  // page the user closed, so no screen reacts (a refresh sent as the program ends, say).
  auto routes = std::move(routes_);
  for (auto& r : routes) r.result.completeError(OwnerGone());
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
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
    route.focusBefore = focused;
  }
  routes_.push_back(std::move(route));
  connectGuarded(sheet, &BottomSheetRoute::dismissRequested, this, "BottomSheetRoute dismissRequested", [this, sheet] {
    if (topRoute() == sheet) pop(std::any{});
  });
  sheet->setGeometry(rect());
  sheet->show();
  sheet->raise();
  if (messenger_->current()) messenger_->current()->raise();
  // At once, so that the first keys typed while it slides in reach it.
  focusInto(sheet, child);
  sheet->animateIn();
  emit routesChanged();
  return future;
}

QList<QWidget*> Navigator::tabChain(QWidget* route) {
  QList<QWidget*> chain;
  if (route == nullptr) return chain;
  for (QWidget* w = route->nextInFocusChain(); w != nullptr && w != route; w = w->nextInFocusChain()) {
    if (!route->isAncestorOf(w) || !w->isVisible() || !w->isEnabled()) continue;
    // A widget that hands its focus to a proxy is reached through the proxy.
    if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() != nullptr) continue;
    chain.append(w);
  }
  return chain;
}

void Navigator::focusInto(QWidget* route, QWidget* content) {
  const QWidget* focused = QApplication::focusWidget();
  // The content took it already as it was shown.
  if (focused != nullptr && route->isAncestorOf(focused)) return;
  if (content != nullptr && content->focusProxy() != nullptr) {
    content->setFocus(Qt::OtherFocusReason);
    return;
  }
  const QList<QWidget*> chain = tabChain(route);
  // Without a control the sheet itself holds the focus, so Escape still reaches it.
  QWidget* target = chain.isEmpty() ? route : chain.first();
  target->setFocus(Qt::OtherFocusReason);
}

void Navigator::returnFocus(const Route& left) {
  const QWidget* focused = QApplication::focusWidget();
  const bool focusLeaves = focused == nullptr || left.widget == nullptr || left.widget == focused ||
                           left.widget->isAncestorOf(focused);
  if (!focusLeaves) return;
  QWidget* top = topRoute();
  if (top == nullptr) return;
  if (left.focusBefore && left.focusBefore->isVisible() && top->isAncestorOf(left.focusBefore)) {
    left.focusBefore->setFocus(Qt::OtherFocusReason);
    return;
  }
  const QList<QWidget*> chain = tabChain(top);
  if (!chain.isEmpty()) chain.first()->setFocus(Qt::OtherFocusReason);
}

bool Navigator::focusNextPrevChild(bool next) {
  QWidget* route = topRoute();
  if (route == nullptr) return QWidget::focusNextPrevChild(next);
  const QList<QWidget*> chain = tabChain(route);
  // Nothing to move to: the focus stays where it is, inside the route.
  if (chain.isEmpty()) return true;
  const qsizetype at = chain.indexOf(QApplication::focusWidget());
  qsizetype to = 0;
  if (at < 0) {
    to = next ? 0 : chain.size() - 1;
  } else {
    to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
  }
  chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void Navigator::keyPressEvent(QKeyEvent* event) {
  auto* sheet = qobject_cast<BottomSheetRoute*>(topRoute());
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && sheet != nullptr) {
    if (sheet->isDismissible()) pop(std::any{});
    return;
  }
  QWidget::keyPressEvent(event);
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat()) return false;
  auto* button = qobject_cast<QAbstractButton*>(watched);
  // A check box or a radio button is a choice in a form, which Enter does not flip.
  if (button == nullptr || qobject_cast<QCheckBox*>(button) != nullptr || qobject_cast<QRadioButton*>(button) != nullptr) {
    return false;
  }
  if (!button->isEnabled() || !button->isVisible() || !isAncestorOf(button)) return false;
  button->click();
  return true;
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
  // A leaving sheet keeps nothing of the keyboard while it slides out.
  if (top.sheet) returnFocus(top);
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
