/*
 * Lays out the profile page and turns the controller's state into what its widgets show. Each
 * state or language change runs refresh(), which builds one body model and spreads it over the
 * cards. User actions go the other way: a signal starts a coroutine in the screen's lifetime
 * scope, which opens a sheet or page, waits for its result and then calls the controller. The
 * widgets keep no profile data that the code here reads back. Work is bound to the lifetime of the
 * screen or the controller, so the order of destruction matters.
 */
#include "feature/profile/profile_screen.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/async/task.h"
#include "common/l10n/localization_scope.h"
#include "common/theme/state_colors.h"
#include "data/repository/subscription_repository.h"
#include "feature/profile/info_links_screen.h"
#include "feature/profile/profile_referral.h"
#include "feature/profile/profile_texts.h"
#include "widgets/navigator.h"
#include "widgets/skeleton.h"
#include "widgets/smooth_appear.h"
#include "widgets/snack_bar.h"
#include "widgets/plain_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {

constexpr auto kRefreshErrorDuration = std::chrono::seconds(10);
// The reveals are staggered by multiples of this step: the menu gets 140 ms and 520 ms, the
// referral card 210 ms and 590 ms, each pair 380 ms apart.
constexpr auto kRevealStep = std::chrono::milliseconds(70);
constexpr auto kRevealDuration = std::chrono::milliseconds(380);

QToolButton* iconButton(const QString& glyph, const QString& key, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(key);
  // The text is a ligature name that the Material Icons font draws as one glyph. Without an
  // accessible name a screen reader would speak it, so refresh() sets one on both buttons made
  // here.
  b->setText(glyph);
  b->setFocusPolicy(Qt::StrongFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QToolButton { font-family: 'Material Icons'; font-size: 24px; color: white;"
                                  " border: none; background: transparent; padding: 6px; border-radius: 18px; }"
                                  "QToolButton:focus, QToolButton:hover { background: rgba(255,255,255,20); }"));
  return b;
}

// Where the details would be when the profile could not load: what failed, and a retry.
QWidget* makeDetailsError(QLabel*& text, QPushButton*& retry, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("profile-details-error"));
  card->setStyleSheet(QStringLiteral("QFrame#profile-details-error { background: rgba(15,23,42,200);"
                                     " border: 1px solid #92400E; border-radius: 18px; }"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 12, 12, 12);
  row->setSpacing(12);
  auto* icon = new QLabel(QStringLiteral("error_outline"), card);
  icon->setStyleSheet(QStringLiteral("font-family: 'Material Icons'; font-size: 22px; color: #F59E0B;"
                                     " background: transparent; border: none;"));
  text = plainLabel(QString(), card);
  text->setObjectName(QStringLiteral("profile-details-error-text"));
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent; border: none;"));
  retry = new QPushButton(card);
  retry->setObjectName(QStringLiteral("profile-details-retry"));
  retry->setCursor(Qt::PointingHandCursor);
  retry->setStyleSheet(QStringLiteral("QPushButton { color: #38BDF8; font-weight: 600; border: none;"
                                      " background: transparent; padding: 6px 8px; }"
                                      "QPushButton:disabled { color: #64748B; }"));
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addWidget(text, 1);
  row->addWidget(retry, 0, Qt::AlignVCenter);
  return card;
}

QLabel* snackLabel(const QString& text) {
  // Carries the backend's error messages.
  auto* label = plainLabel(text);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: white;"));
  return label;
}

}  // namespace

ProfileScreen::ProfileScreen(const UiContext& ui, Navigator& navigator, ProfileDeps deps, ProfileRoutes routes,
                             std::optional<MobileAccess> access, bool hideSubscriptionFeatures, QWidget* parent)
    : QWidget(parent), ui_(ui), navigator_(navigator), routes_(std::move(routes)) {
  setObjectName(QStringLiteral("profile-screen"));
  // Both are taken out before deps is moved into the controller, because the layout and the
  // connections below still need them.
  const LocalizationScope& localization = deps.localization;
  ReferralRepository& referralRepository = deps.referral;
  controller_ = std::make_unique<ProfileController>(std::move(deps), std::move(access), hideSubscriptionFeatures);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 8, 8);
  back_ = iconButton(QStringLiteral("arrow_back"), QStringLiteral("profile-back"), this);
  connectGuarded(back_, &QToolButton::clicked, this, "back clicked", [this] { navigator_.popFrom(this); });
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("profile-title"));
  title_->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 600;"));
  accountButton_ = iconButton(QStringLiteral("more_vert"), QStringLiteral("profile-account-menu-button"), this);
  connectGuarded(accountButton_, &QToolButton::clicked, this, "accountButton clicked",
                 [this] { lifetime_.spawn(openAccountSheet(), "account sheet"); });
  bar->addWidget(back_);
  bar->addWidget(title_, 1);
  bar->addWidget(accountButton_);
  outer->addLayout(bar);

  // The order of the pages is fixed: the skeleton is index 0 and the scrolling content index 1,
  // and refresh() switches by these numbers.
  stack_ = new QStackedWidget(this);
  loadingSkeleton_ = makeProfileLoadingSkeleton(ui_);
  auto* skeletonPage = new QWidget;
  auto* skeletonLayout = new QVBoxLayout(skeletonPage);
  skeletonLayout->setContentsMargins(16, 8, 16, 16);
  skeletonLayout->addWidget(loadingSkeleton_);
  stack_->addWidget(skeletonPage);

  auto* content = new QWidget;
  content->setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(16);
  hero_ = new ProfileHeroCard(ui_, content);
  column->addWidget(hero_);
  detailsSkeleton_ = makeProfileDetailsSkeleton(ui_);
  column->addWidget(detailsSkeleton_);
  detailsError_ = makeDetailsError(detailsErrorText_, detailsRetry_, content);
  column->addWidget(detailsError_);
  menu_ = new ProfileMenuCard;
  // Large text stands the tiles in one column.
  menu_->setTextScale(ui_.textScale->factor());
  // Follows a change of the text size while the profile is open; the call above covers just the
  // size at construction.
  connectGuarded(ui_.textScale.get(), &TextScale::changed, menu_, "text scale changed", &ProfileMenuCard::setTextScale);
  menuReveal_ = new SmoothAppear(ui_, menu_, kRevealStep * 2, kRevealStep * 2 + kRevealDuration, content);
  column->addWidget(menuReveal_);
  referral_ = new ProfileReferralCard(ui_, referralRepository, localization.localizations());
  referralReveal_ = new SmoothAppear(ui_, referral_, kRevealStep * 3, kRevealStep * 3 + kRevealDuration, content);
  column->addWidget(referralReveal_);
  column->addStretch();
  scroll_ = new QScrollArea;
  scroll_->setWidget(content);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The area and the content widget inside it are made transparent, so the gradient painted by the
  // screen shows through.
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } "
                                        "QScrollArea > QWidget > QWidget { background: transparent; }"));
  stack_->addWidget(scroll_);
  outer->addWidget(stack_, 1);

  version_ = new QPushButton(this);
  version_->setObjectName(QStringLiteral("profile-version"));
  version_->setFlat(true);
  version_->setCursor(Qt::PointingHandCursor);
  version_->setStyleSheet(QStringLiteral("QPushButton { color: #64748B; text-decoration: underline; border: none;"
                                         " background: transparent; padding: 8px; font-size: 12px; }"));
  // The version label doubles as the way to rate the app.
  connectGuarded(version_, &QPushButton::clicked, this, "version clicked",
                 [this] { lifetime_.spawn(controller_->rateApp(), "rate app"); });
  outer->addWidget(version_, 0, Qt::AlignHCenter);

  snackBars_ = new SnackBarHost(ui_, this);

  ProfileUserCard* user = hero_->userCard();
  connectGuarded(user, &ProfileUserCard::editNameRequested, this, "user editNameRequested",
                 [this] { lifetime_.spawn(editDisplayName(), "edit name"); });
  // Linking is offered to anonymous accounts only. The provider is read at the moment of the
  // click, so an account linked in the meantime opens no sheet.
  connectGuarded(user, &ProfileUserCard::linkAccountRequested, this, "user linkAccountRequested", [this] {
    if (controller_->state().authProvider == u"anonymous") lifetime_.spawn(linkAccount(), "link account");
  });
  // A tap does nothing when subscription features are hidden or when the builder gave no route for
  // it.
  connectGuarded(hero_, &ProfileHeroCard::tapped, this, "hero tapped", [this] {
    if (!controller_->hideSubscriptionFeatures() && routes_.subscriptionCardTap)
      routes_.subscriptionCardTap(*controller_);
  });
  connectGuarded(hero_->accessCard(), &ProfileAccessCard::actionRequested, this, "hero accessCard actionRequested",
                 &ProfileScreen::onAccessAction);
  connectGuarded(detailsRetry_, &QPushButton::clicked, this, "detailsRetry clicked",
                 [this] { lifetime_.spawn(controller_->refreshProfileSilently(true), "profile refresh"); });
  connectGuarded(menu_, &ProfileMenuCard::devicesRequested, this, "menu devicesRequested",
                 [this] { lifetime_.spawn(openDevices(), "devices"); });
  connectGuarded(menu_, &ProfileMenuCard::promoRequested, this, "menu promoRequested",
                 [this] { lifetime_.spawn(showPromoDialog(false), "promo"); });
  connectGuarded(menu_, &ProfileMenuCard::informationRequested, this, "menu informationRequested",
                 [this] { lifetime_.spawn(openInformation(), "information"); });
  connectGuarded(menu_, &ProfileMenuCard::supportRequested, this, "menu supportRequested",
                 [this] { lifetime_.spawn(openSupport(), "support"); });
  connectGuarded(menu_, &ProfileMenuCard::pairingQrRequested, this, "menu pairingQrRequested",
                 [this] { lifetime_.spawn(showDeviceQrForPairing(), "pairing QR"); });
  // The record arrives by reference to the card's member, and openReferral takes it by value, so
  // the coroutine has its own copy once the signal has returned.
  connectGuarded(referral_, &ProfileReferralCard::openRequested, this, "referral openRequested",
                 [this](const ReferralInfo& info) { lifetime_.spawn(openReferral(info), "referral sheet"); });

  ProfileController* c = controller_.get();
  connectGuarded(c, &ProfileController::changed, this, "ProfileController changed", &ProfileScreen::refresh);
  connectGuarded(c, &ProfileController::snackRequested, this, "ProfileController snackRequested",
                 [this](const QString& text, AppSnackKind kind) {
                   // Each request makes a new bar, with the text and kind the controller chose.
                   snackBars_->showSnackBar(new CustomSnackBar(ui_, snackLabel(text), kind));
                 });
  connectGuarded(c, &ProfileController::refreshFailed, this, "ProfileController refreshFailed",
                 &ProfileScreen::showRefreshError);
  connectGuarded(c, &ProfileController::clearRefreshError, this, "ProfileController clearRefreshError",
                 &ProfileScreen::closeRefreshError);
  connectGuarded(c, &ProfileController::returnToFirstRoute, this, "ProfileController returnToFirstRoute",
                 &ProfileScreen::returnToFirstRoute);
  // An open devices sheet is redrawn from the new state, so a removed or added device appears
  // without reopening it.
  connectGuarded(c, &ProfileController::devicesChanged, this, "ProfileController devicesChanged", [this] {
    if (devicesSheet_) devicesSheet_->rebuild(controller_->state());
  });
  connectGuarded(&localization, &LocalizationScope::localeChanged, this, "localization localeChanged",
                 &ProfileScreen::refresh);

  setTabOrder(back_, accountButton_);
  // Without this first call the page would have no texts and no chosen stack page until the
  // controller reports a change.
  refresh();
}

ProfileScreen::~ProfileScreen() {
  // The screen's coroutines use the controller and the widgets, so they are ended before either
  // goes.
  lifetime_.end();
  // The controller's last write (the open connected period) happens before the widgets go.
  controller_.reset();
}

// Looked up at each call and not stored, so a refresh after a language change gets the new texts.
const ProfileTexts& ProfileScreen::texts() const {
  return kProfileTexts.of(controller_->deps().localization.localizations());
}

bool ProfileScreen::russian() const { return controller_->deps().localization.localizations().isRussian(); }

// Qt sends a show event each time the screen becomes visible, and started_ lets just the first one
// start the controller.
void ProfileScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  // The first load runs after the first frame.
  QPointer<ProfileController> c(controller_.get());
  deferGuarded(c.data(), "deferred profile screen", [c] {
    if (c) c->start();
  });
}

// The one path from state to widgets, run after each change. It has to be repeatable: it sets
// every property from the body model and does not build on what was shown before.
void ProfileScreen::refresh() {
  const ProfileTexts& t = texts();
  const ProfileState& s = controller_->state();
  // The current time goes into the model, so what depends on it is judged anew at each refresh.
  body_ = buildProfileBody(s, controller_->hideSubscriptionFeatures(), controller_->now(), t);
  title_->setText(t.title);
  back_->setAccessibleName(ui_.closeLabel());
  accountButton_->setToolTip(t.account);
  accountButton_->setAccessibleName(t.account);
  stack_->setCurrentIndex(body_.loading ? 0 : 1);
  hero_->setModel(body_, t);
  // The details skeleton is for a first load still under way. Once the profile has loaded, a later
  // refresh leaves the old data in view, and after a failure the error card takes this place.
  detailsSkeleton_->setVisible(!body_.profileLoaded && body_.detailsLoading && !body_.detailsFailed);
  detailsError_->setVisible(body_.detailsFailed);
  detailsErrorText_->setText(t.refreshError);
  detailsRetry_->setText(t.tryAgain);
  detailsRetry_->setAccessibleName(t.tryAgain);
  // Disabled while a refresh runs, so impatient clicks do not start another one.
  detailsRetry_->setEnabled(!s.refreshingProfile);
  menu_->setModel(body_, t);
  menuReveal_->setVisible(body_.showMenu);
  // The wrapper is hidden, not the card, because the card sets its own visibility according to its
  // load.
  referralReveal_->setVisible(body_.profileLoaded && body_.showReferral);
  // This line runs at each refresh, and load() ignores the calls after the first. The request is
  // put off until the profile itself has loaded and the card is wanted.
  if (body_.profileLoaded && body_.showReferral) referral_->load();
  version_->setVisible(!body_.versionLabel.isEmpty());
  // A label of 4.2.0 reads v4.2.0. An empty one would leave a lone v, but the button is hidden
  // then.
  version_->setText(QStringLiteral("v") + body_.versionLabel);
  version_->setAccessibleName(version_->text());
}

void ProfileScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The gradient ends at the current height, so it spans the whole screen at any window size.
  QLinearGradient bg(0, 0, 0, height());
  bg.setColorAt(0, argb(0xFF020617));
  bg.setColorAt(1, argb(0xFF0F172A));
  p.fillRect(rect(), bg);
}

void ProfileScreen::keyPressEvent(QKeyEvent* event) {
  // Escape closes the profile only while it is the top route. With a sheet or page above it, a key
  // that reaches this handler is passed on and does not close the screen underneath.
  if (event->key() == Qt::Key_Escape && navigator_.isTopRoute(this)) {
    navigator_.popFrom(this);
    return;
  }
  QWidget::keyPressEvent(event);
}

void ProfileScreen::showRefreshError() {
  // A profile that never loaded says so where its details would be; the message is for a refresh
  // that failed over data still shown.
  if (!controller_->state().profileLoaded) return;
  const ProfileTexts& t = texts();
  // The current bar is removed first, so repeated failures replace the message and do not wait
  // behind it.
  snackBars_->removeCurrentSnackBar();
  ProfileController* c = controller_.get();
  auto* bar = new CustomSnackBar(
      ui_, snackLabel(t.refreshError), AppSnackKind::error,
      SnackBarAction{t.tryAgain, c->lifetimeScope().whileAlive([c] {
                       c->lifetimeScope().spawn(c->refreshProfileSilently(true), "profile refresh");
                     })},
      kRefreshErrorDuration);
  bar->setObjectName(QStringLiteral("profile-refresh-error"));
  // Remembered so that closeRefreshError can recognise this very bar.
  refreshError_ = bar;
  snackBars_->showSnackBar(bar);
}

// Hides the current bar only if it is the refresh error. A different message shown since then
// stays for its own time, and the remembered pointer is dropped in both cases.
void ProfileScreen::closeRefreshError() {
  if (refreshError_ && snackBars_->current() == refreshError_) snackBars_->hideCurrentSnackBar();
  refreshError_ = nullptr;
}

// Popping can destroy this screen and its controller, and the controller is still emitting the
// signal that led here. The loop therefore runs later, captures only a weak pointer to the
// navigator and checks it again before each pop.
void ProfileScreen::returnToFirstRoute() {
  QPointer<Navigator> nav(&navigator_);
  deferGuarded(nav, "deferred profile screen", [nav] {
    while (nav && nav->canPop()) nav->pop();
  });
}

// The routes are optional: a button whose route was not set does nothing. Rating the app needs no
// route, since the controller does it.
void ProfileScreen::onAccessAction(AccessCardModel::Button button) {
  ProfileController& c = *controller_;
  switch (button) {
    case AccessCardModel::Button::renew:
      if (routes_.renewSubscription) routes_.renewSubscription(c);
      break;
    case AccessCardModel::Button::rateApp:
      lifetime_.spawn(c.rateApp(), "rate app");
      break;
    case AccessCardModel::Button::getAccess:
      if (!c.hideSubscriptionFeatures() && routes_.getAccess) routes_.getAccess(c);
      break;
    case AccessCardModel::Button::none:
      break;
  }
}

// ---- account ----

ScopedTask<void> ProfileScreen::openAccountSheet() {
  // The account sheet is closed before the chosen action runs, so the name or confirmation dialog
  // opens over the profile. No value means the sheet was dismissed.
  const auto action = co_await navigator_.showCustomBottomSheet<ProfileAccountAction>(makeAccountSheet(ui_, texts()));
  if (!action) co_return;
  switch (*action) {
    case ProfileAccountAction::editName:
      co_await editDisplayName();
      break;
    case ProfileAccountAction::signOut:
      co_await controller_->logout();
      break;
    case ProfileAccountAction::deleteAccount:
      co_await deleteAccount();
      break;
  }
}

// A name of spaces only is treated like a dismissed dialog. Trimming serves just that test: the
// name goes to the controller as it was typed.
ScopedTask<void> ProfileScreen::editDisplayName() {
  const QString current = controller_->state().displayName.value_or(QString());
  const auto name = co_await navigator_.showCustomBottomSheet<QString>(makeNameDialog(ui_, texts(), current));
  if (!name || name->trimmed().isEmpty()) co_return;
  co_await controller_->saveDisplayName(*name);
}

ScopedTask<void> ProfileScreen::deleteAccount() {
  // Checked before asking, so no second confirmation opens while a deletion is running.
  if (controller_->state().deletingAccount) co_return;
  const ProfileTexts& t = texts();
  const auto answer = co_await navigator_.showCustomBottomSheet<bool>(makeConfirmDialog(
      ui_, QStringLiteral("profile-delete-account"), t.deleteTitle, t.deleteText, t.cancel, t.deleteButton));
  // The answer is an optional: a dismissed dialog gives no value and the cancel button can give
  // false. Comparing with true stops both.
  if (answer != true) co_return;
  co_await controller_->deleteAccount();
}

// The controller is told only after a link that succeeded; a cancelled one leaves the profile as
// it is.
ScopedTask<void> ProfileScreen::linkAccount() {
  if (!routes_.linkAccount) co_return;
  const bool linked = co_await routes_.linkAccount();
  if (!linked) co_return;
  co_await controller_->afterAccountLinked();
}

// ---- devices ----

ScopedTask<void> ProfileScreen::openDevices() {
  const auto& s = controller_->state();
  if (!s.access || !s.access->isActive(controller_->now())) {
    co_await showDeviceQrForPairing();
    co_return;
  }
  auto* sheet = new ProfileDevicesSheet(ui_, texts(), russian());
  // Stored so that devicesChanged can redraw the sheet while this coroutine waits for it to close.
  devicesSheet_ = sheet;
  connectGuarded(sheet, &ProfileDevicesSheet::deleteRequested, this, "ProfileDevicesSheet deleteRequested",
                 [this](const AuthDevice& device) { lifetime_.spawn(deleteDevice(device), "device unlink"); });
  // Deleting and adding run as separate tasks, so the list stays open beneath their dialogs.
  connectGuarded(sheet, &ProfileDevicesSheet::addRequested, this, "ProfileDevicesSheet addRequested",
                 [this] { lifetime_.spawn(addDevice(), "add device"); });
  // Filled before it is shown, since devicesChanged may not fire until something changes.
  sheet->rebuild(s);
  co_await navigator_.showCustomBottomSheet<bool>(sheet);
}

// The device is taken by value, because the signal's reference need not last through the
// confirmation. Nothing is asked while the account or another device is being deleted, or when
// this device may not be deleted.
ScopedTask<void> ProfileScreen::deleteDevice(AuthDevice device) {
  const ProfileState& s = controller_->state();
  if (s.deletingAccount || s.deletingDeviceId || !device.canDelete) co_return;
  const ProfileTexts& t = texts();
  const auto answer = co_await navigator_.showCustomBottomSheet<bool>(
      makeConfirmDialog(ui_, QStringLiteral("profile-delete-device"), t.deleteDeviceTitle,
                        t.deleteDeviceBefore + profile::deviceTitle(device) + t.deleteDeviceAfter, t.cancel,
                        t.deleteButton));
  if (answer != true) co_return;
  co_await controller_->deleteDevice(device);
}

// A device that may not manage pairings gets an explanation in place of the page. The screen's own
// scope is passed on, so the route can bind its work to the screen's lifetime.
ScopedTask<void> ProfileScreen::addDevice() {
  if (!controller_->state().canManageDevicePairings()) {
    snackBars_->showSnackBar(new CustomSnackBar(ui_, snackLabel(texts().primaryOnly), AppSnackKind::error));
    co_return;
  }
  if (!routes_.addDevice) co_return;
  const bool paired = co_await routes_.addDevice(lifetime_);
  if (!paired) co_return;
  co_await controller_->followDeviceAddition();
}

// Serves both the menu entry and the devices entry without active access. Going back from the page
// gives no value, and then nothing is refreshed.
ScopedTask<void> ProfileScreen::showDeviceQrForPairing() {
  if (!controller_->state().canManageDevicePairings()) {
    snackBars_->showSnackBar(new CustomSnackBar(ui_, snackLabel(texts().primaryOnly), AppSnackKind::error));
    co_return;
  }
  if (!routes_.pairingQr) co_return;
  const auto paired = co_await navigator_.push<bool>(routes_.pairingQr());
  if (paired != true) co_return;
  co_await controller_->refreshAfterDevicePairing();
}

// ---- promo ----

ScopedTask<std::optional<bool>> ProfileScreen::showPromoHistorySheet() {
  if (controller_->hideSubscriptionFeatures()) co_return false;
  // The request is handed to the sheet as a future and not awaited here, so the sheet opens before
  // the list has arrived.
  auto items = toFuture(controller_->deps().access.getPromoRedemptions());
  auto* sheet = new PromoHistorySheet(ui_, texts(), items, controller_->now());
  co_return co_await navigator_.showCustomBottomSheet<bool>(sheet);
}

// With showHistory the history comes first, and only its true result leads on to the code. The
// menu passes false and goes to the code dialog directly.
ScopedTask<void> ProfileScreen::showPromoDialog(bool showHistory) {
  if (controller_->hideSubscriptionFeatures()) co_return;
  if (showHistory) {
    const auto again = co_await showPromoHistorySheet();
    if (again != true) co_return;
  }
  // A copy, because it is read again after the dialog, when the state may have changed.
  const std::optional<QString> stored = controller_->state().displayName;
  const bool hasName = stored && !stored->trimmed().isEmpty();
  const auto input = co_await navigator_.showCustomBottomSheet<PromoInput>(makePromoDialog(ui_, texts(), !hasName));
  if (!input) co_return;
  // A stored name wins, trimmed: " Ann " is sent as "Ann". If it is missing or blank, the dialog
  // is told so and the name entered there is used.
  const QString name = hasName ? stored->trimmed() : input->name;
  co_await controller_->applyCode(input->code, name);
}

// ---- information, support, referral ----

ScopedTask<void> ProfileScreen::openInformation() {
  const ProfileDeps& d = controller_->deps();
  InfoLinksDeps deps{d.localization, d.launcher, d.remoteConfig, d.appVersion, d.buildNumber, {}};
  // The callback belongs to another page but uses this screen, so it is wrapped to stop working
  // when the screen's scope ends. It starts a task of its own and does not wait for the
  // information page to close.
  deps.openSupport = lifetime_.whileAlive([this] { lifetime_.spawn(openSupport(), "support"); });
  co_await navigator_.push<bool>(new InfoLinksScreen(ui_, std::move(deps)));
}

ScopedTask<void> ProfileScreen::openSupport() {
  if (!routes_.supportDiagnostics) co_return;
  co_await navigator_.push<bool>(routes_.supportDiagnostics());
}

// The record is moved into the sheet, which needs no further access to the card that loaded it.
ScopedTask<void> ProfileScreen::openReferral(ReferralInfo info) {
  auto* sheet = new ReferralSheet(ui_, controller_->deps().localization.localizations(), std::move(info));
  co_await navigator_.showCustomBottomSheet<bool>(sheet);
}

}  // namespace tovrin
