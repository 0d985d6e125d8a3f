/*
 * Shows a short-lived page that sends the checkout address to the system browser, and a sheet that
 * explains how payments are protected. The first show event defers launchExternal, which starts
 * the coroutine runLaunch; that checks the address, awaits the launcher and then either closes the
 * page with bankOpened or swaps the progress view for the link card. Flags make the launch happen
 * once per page. Back and Escape close the page without a result, and the address reaches this
 * code's log fields only through safeCheckoutUriContext, which shortens it.
 */
#include "feature/profile/subscription_checkout_screen.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <any>

#include "common/analytics/app_metrica_service.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/app_localizations.h"
#include "common/logging/app_logger.h"
#include "common/theme/brand_palette.h"
#include "common/utils/url_launcher.h"
#include "feature/profile/purchase_texts.h"
#include "feature/profile/widgets/purchase_widgets.h"
#include "widgets/link_copy_panel.h"
#include "widgets/navigator.h"
#include "widgets/page_app_bar.h"
#include "widgets/sheet_parts.h"

namespace tovrin {

namespace {

// The payment page goes out over TLS only: anything else would hand card data to whoever
// controls the network or a local handler.
const QStringList kCheckoutSchemes = {QStringLiteral("https")};

// Has no default case, so compilers that check enum switches can point out a state that was not
// handled. A value outside the enum falls through to "unknown".
const char* lifecycleName(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationSuspended:
      return "paused";
    case Qt::ApplicationHidden:
      return "hidden";
    case Qt::ApplicationInactive:
      return "inactive";
    case Qt::ApplicationActive:
      return "resumed";
  }
  return "unknown";
}

// Builds one bordered tile of the sheet. The name is both the object name and the style selector,
// which keeps the border off the labels inside, so it must be unique and usable as a style sheet
// id. The tile is returned without a parent; it gets one when the layout holding it is attached to
// the sheet.
QWidget* securityPoint(const QString& icon, const QString& title, const QString& text, const QString& name) {
  auto* tile = new QWidget;
  tile->setObjectName(name);
  // Lets a plain QWidget draw the border and fill set by the style sheet below.
  tile->setAttribute(Qt::WA_StyledBackground);
  tile->setStyleSheet(QStringLiteral("QWidget#%1 { border: 1px solid rgba(255,255,255,0.08); border-radius: 14px; "
                                     "background: rgba(255,255,255,0.03); }")
                          .arg(name));
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  row->addWidget(makeIconLabel(icon, BrandPalette::primary(), 22, tile), 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(4);
  col->addWidget(makeTextLabel(title, QStringLiteral("white"), 15, 700, true, tile));
  col->addWidget(makeTextLabel(text, QStringLiteral("#94A3B8"), 13, 400, true, tile));
  row->addLayout(col, 1);
  return tile;
}

}  // namespace

QString checkoutResultName(SubscriptionCheckoutResult result) {
  switch (result) {
    case SubscriptionCheckoutResult::bankOpened:
      return QStringLiteral("bankOpened");
    case SubscriptionCheckoutResult::cancel:
      return QStringLiteral("cancel");
    case SubscriptionCheckoutResult::failed:
      return QStringLiteral("failed");
    case SubscriptionCheckoutResult::pending:
      return QStringLiteral("pending");
  }
  // Reached only by a value outside the enum, for which the name is an empty string.
  return {};
}

Json safeCheckoutUriContext(const std::optional<QUrl>& url) {
  // No address, a malformed one and an empty one give the same answer, so a log reader cannot tell
  // them apart.
  if (!url || !url->isValid() || url->isEmpty()) return Json{{"valid", false}};
  Json out = Json::object();
  out["valid"] = true;
  out["scheme"] = url->scheme().toStdString();
  out["host"] = url->host().toStdString();
  const QStringList segments = url->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Only the first non-empty segment is kept: "/checkout/abc123" is logged as "/checkout", while
  // "/" or no path gives an empty string. User info and the fragment are not copied at all.
  out["path"] = segments.isEmpty() ? std::string() : (QLatin1Char('/') + segments.front()).toStdString();
  // QUrl::port() returns -1 when the address names no port, so the field is absent then instead of
  // showing a default.
  if (url->port() > 0) out["port"] = url->port();
  const QUrlQuery query(*url);
  if (!query.isEmpty()) {
    Json keys = Json::array();
    // Takes the names and drops the values: "order=7&lang=en" becomes ["order", "lang"]. A name
    // that occurs twice is listed twice.
    for (const auto& item : query.queryItems()) keys.push_back(item.first.toStdString());
    out["queryKeys"] = keys;
  }
  return out;
}

// Keeps its own copy of the localizations, and l10n_ refers to that copy. This depends on ownL10n_
// being declared before l10n_ in the class, since members are initialized in declaration order. ui
// and launcher are kept as references and must outlive the page.
SubscriptionCheckoutWebViewScreen::SubscriptionCheckoutWebViewScreen(const UiContext& ui, const AppLocalizations& l10n,
                                                                     UrlLauncher& launcher, QUrl checkoutUrl,
                                                                     bool openExternally, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      ownL10n_(copyLocalizations(l10n)),
      l10n_(*ownL10n_),
      launcher_(launcher),
      checkoutUrl_(std::move(checkoutUrl)),
      openExternally_(openExternally) {
  setObjectName(QStringLiteral("subscription-checkout-screen"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("QWidget#subscription-checkout-screen { background: %1; }")
                    .arg(BrandPalette::background().name()));
  const auto& t = kPurchaseTexts.of(l10n);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  auto* bar = new PageAppBar(t.checkoutTitle, l10n.isRussian() ? QStringLiteral("Назад") : QStringLiteral("Back"), this);
  bar->back()->setObjectName(QStringLiteral("subscription-checkout-back"));
  // "Subscription checkout" and a small verified-user icon; the whole title opens the sheet.
  bar->makeTitleClickable(QStringLiteral("verified_user"), BrandPalette::primary());
  bar->titleButton()->setObjectName(QStringLiteral("subscription-checkout-title"));
  connectGuarded(bar, &PageAppBar::backClicked, this, "bar backClicked", [this] { handleBackNavigation(); });
  connectGuarded(bar, &PageAppBar::titleClicked, this, "bar titleClicked", [this] { showPaymentSecuritySheet(); });
  col->addWidget(bar);
  col->addStretch();
  auto* progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("subscription-checkout-progress"));
  // Equal bounds turn the bar into a busy indicator: how long the browser takes is not known.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(160, 4);
  progress_ = progress;
  col->addWidget(progress, 0, Qt::AlignHCenter);
  col->addSpacing(20);
  // Until the browser took the address the page claims nothing: the payment roads say
  // "opened in an external browser" only once it did.
  body_ = makeTextLabel(t.checkoutOpening, QStringLiteral("#CBD5E1"), 15, 400, true, this);
  body_->setObjectName(QStringLiteral("subscription-checkout-body"));
  body_->setAlignment(Qt::AlignCenter);
  body_->setContentsMargins(24, 0, 24, 0);
  col->addWidget(body_);
  linkPanel_ = new LinkCopyPanel(ui_.haptics, l10n.isRussian(), this);
  linkPanel_->setObjectName(QStringLiteral("subscription-checkout-link"));
  // Only an address the page itself would open is offered to copy.
  bool openable = true;
  // The check reports a refusal by throwing; here it becomes a flag, because a refused address
  // should still give a page that can show its message.
  try {
    ExternalUrlPolicy::check(checkoutUrl_, kCheckoutSchemes);
  } catch (const UrlLaunchRefused&) {
    openable = false;
  }
  linkPanel_->setUrl(openable ? checkoutUrl_ : QUrl());
  // An address this client refuses has nothing to copy: the checkout cannot go on, and the card
  // says that instead of asking to open the link elsewhere.
  if (!openable) linkPanel_->setMessage(t.checkoutFailed);
  // Hidden explicitly, so that showing the page does not show the card as well. runLaunch brings
  // it back if the launch fails.
  linkPanel_->hide();
  auto* panelRow = new QHBoxLayout;
  panelRow->setContentsMargins(24, 0, 24, 0);
  panelRow->addWidget(linkPanel_);
  col->addLayout(panelRow);
  col->addStretch();

  // The signal comes from the application object, which outlives the page, so the page is given as
  // the receiver to bound the connection.
  connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, this, "qGuiApp applicationStateChanged",
                 &SubscriptionCheckoutWebViewScreen::onApplicationStateChanged);
  // Started without waiting: the page does not depend on the analytics report.
  spawnGuarded(AppMetricaService::reportScreenView(QStringLiteral("subscription_checkout_webview")),
               "checkout screen view");
  AppLogger::info("Subscription checkout WebView screen opened",
                  Json{{"platform", "windows"},
                       {"embeddedWebView", false},
                       {"checkoutUrl", safeCheckoutUriContext(checkoutUrl_)},
                       {"openExternally", openExternally_}});
}

SubscriptionCheckoutWebViewScreen::~SubscriptionCheckoutWebViewScreen() {
  AppLogger::info("Subscription checkout WebView screen disposed",
                  Json{{"navigationRequests", navigationRequests_}, {"urlChanges", urlChanges_}, {"embeddedWebView", false}});
}

void SubscriptionCheckoutWebViewScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (launchScheduled_) return;
  // Set before the launch is deferred, because a widget gets a show event each time it is shown
  // again; a second one must not queue another launch.
  launchScheduled_ = true;
  // After the first frame, so the page is on screen while the browser starts.
  deferGuarded(this, "deferred subscription checkout screen", [this] { launchExternal(); });
}

// launching_ is not reset, even after a failure, so later calls do nothing and isLaunching() stays
// true. The user goes on with the link card, not with a second attempt.
void SubscriptionCheckoutWebViewScreen::launchExternal() {
  if (launching_) return;
  launching_ = true;
  // lifetime_ is the last member declared and so the first destroyed, before the members that the
  // coroutine reads.
  lifetime_.spawn(runLaunch(), "checkout launch");
}

// Runs the single launch attempt. A false result from the launcher and an exception caught here
// lead to the same failure view, so callers have one outcome to look at: launchFailed().
ScopedTask<void> SubscriptionCheckoutWebViewScreen::runLaunch() {
  const QUrl url = checkoutUrl_;
  const Json safeUrl = safeCheckoutUriContext(url);
  AppLogger::info("Subscription checkout external browser launch started",
                  Json{{"url", safeUrl}, {"mode", "externalApplication"}});
  bool launched = false;
  try {
    // Checked again right before the launch, although the constructor did it too: there the result
    // only decides what the link card shows, here it decides whether the launcher is called.
    ExternalUrlPolicy::check(url, kCheckoutSchemes);
    launched = co_await launcher_.launchExternal(url);
  } catch (const std::exception& e) {
    AppLogger::error("Subscription checkout external browser launch failed", LogError(e), Json{{"url", safeUrl}});
    launched = false;
  }
  AppLogger::info("Subscription checkout external browser launch completed", Json{{"launched", launched}, {"url", safeUrl}});
  auto* nav = Navigator::of(this);
  if (launched) {
    // The result travels as std::any, so it must be stored as exactly SubscriptionCheckoutResult
    // for a reader to cast it back. The coroutine returns right after, without touching the page,
    // which may be on its way out.
    if (nav) nav->popFrom(this, std::any(SubscriptionCheckoutResult::bankOpened));
    co_return;
  }
  // From here on the page stays open until the user leaves it. The busy bar and the "opening" text
  // go first, since both would say that the launch is still running.
  launchFailed_ = true;
  progress_->hide();
  body_->hide();
  // The card says what happened and what to do; nothing else claims a failure the user cannot
  // act on.
  linkPanel_->show();
  // Moves keyboard focus to the copy button only when it can be seen; otherwise focus stays where
  // it was.
  if (linkPanel_->copyButton()->isVisible()) linkPanel_->copyButton()->setFocus(Qt::OtherFocusReason);
}

// Closes without a value, which is how whoever opened the page can tell leaving from bankOpened.
void SubscriptionCheckoutWebViewScreen::handleBackNavigation() {
  AppLogger::info("Subscription checkout back navigation requested",
                  Json{{"embeddedWebView", false}, {"navigationRequests", navigationRequests_}, {"urlChanges", urlChanges_}});
  AppLogger::info("Subscription checkout route closing from back navigation");
  if (auto* nav = Navigator::of(this)) nav->popFrom(this);
}

void SubscriptionCheckoutWebViewScreen::showPaymentSecuritySheet() {
  auto* nav = Navigator::of(this);
  // Tested before the sheet is created: without a navigator nobody would take ownership of the
  // widget.
  if (!nav) return;
  auto* sheet = new PaymentSecuritySheet(l10n_);
  spawnGuarded(nav->showCustomBottomSheet<bool>(sheet, SheetOptions{true, true, false}), "payment security sheet");
}

// Connected for the log alone. It changes no state, so the page looks the same before and after
// the window loses focus.
void SubscriptionCheckoutWebViewScreen::onApplicationStateChanged(Qt::ApplicationState state) {
  // Returning from the browser is acted on by the payment check, not here.
  AppLogger::info("Subscription checkout app lifecycle changed",
                  Json{{"state", lifecycleName(state)},
                       {"embeddedWebView", false},
                       {"launchingExternal", launching_},
                       {"isLoading", isLoading_},
                       {"navigationRequests", navigationRequests_},
                       {"urlChanges", urlChanges_}});
}

void SubscriptionCheckoutWebViewScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Not the app bar: closes without its log records, as a system back would.
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
    // Escape ends here; passing it on could let a parent widget react to the same key press. Other
    // keys go to the base class.
    return;
  }
  QWidget::keyPressEvent(event);
}

// Reads its texts during construction only and keeps no reference to the localizations, so they
// need not outlive the sheet.
PaymentSecuritySheet::PaymentSecuritySheet(const AppLocalizations& l10n, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("payment-security-sheet"));
  // The card is painted with rounded corners inside margins, so the area around it has to stay
  // transparent.
  setAttribute(Qt::WA_TranslucentBackground);
  const auto& t = kPurchaseTexts.of(l10n);
  auto* outer = new QVBoxLayout(this);
  // These margins are the gap around the painted card and match the insets in paintEvent; change
  // both together. The inner layout adds the card's padding, so content starts 20 + 20 = 40 pixels
  // from the left edge.
  outer->setContentsMargins(20, 16, 20, 20);
  auto* col = new QVBoxLayout;
  col->setContentsMargins(20, 20, 20, 24);
  col->setSpacing(14);
  auto* header = new QHBoxLayout;
  auto* title = makeTextLabel(t.securityTitle, QStringLiteral("white"), 19, 700, true, this);
  title->setObjectName(QStringLiteral("payment-security-title"));
  header->addWidget(title, 1);
  auto* close = new SheetCloseButton(t.close, this);
  close->setObjectName(QStringLiteral("payment-security-close"));
  close->setToolTip(t.close);
  connectGuarded(close, &QAbstractButton::clicked, this, "close clicked", [this] {
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
  });
  header->addWidget(close, 0, Qt::AlignTop);
  col->addLayout(header);
  col->addWidget(makeTextLabel(t.securityIntro, QStringLiteral("#CBD5E1"), 14, 400, true, this));
  col->addWidget(securityPoint(QStringLiteral("lock"), t.encryptionTitle, t.encryptionText,
                               QStringLiteral("payment-security-encryption")));
  col->addWidget(securityPoint(QStringLiteral("shield"), t.standardsTitle, t.standardsText,
                               QStringLiteral("payment-security-standards")));
  col->addWidget(securityPoint(QStringLiteral("visibility_off"), t.privacyTitle, t.privacyText,
                               QStringLiteral("payment-security-privacy")));
  // Attaching the column to the sheet's layout also gives the tiles their parent; they were
  // created without one.
  outer->addLayout(col);
}

// Draws the card behind the child widgets. The extra half pixel in the insets centres the 1-pixel
// outline on a pixel row, so it stays sharp: in a 400 by 500 sheet the card runs from (20.5, 16.5)
// to (379.5, 479.5).
void PaymentSecuritySheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 255, 255, 20), 1));
  p.setBrush(BrandPalette::surface());
  p.drawRoundedRect(QRectF(rect()).adjusted(20.5, 16.5, -20.5, -20.5), 24, 24);
}

void PaymentSecuritySheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Same effect as the close button: the sheet is popped without a result. If the sheet is in no
    // navigator, the key is swallowed and nothing happens.
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
