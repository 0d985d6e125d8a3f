/*
 * Runs the frame shared by the VPN settings pages and the screen with the Russian bypass switch. A
 * page reads its settings after it is first shown, keeps them in settings_ and draws them through
 * refresh(), which also runs on each VPN state change. A derived page has to name its loading view
 * in loadAfterFirstFrame() before it is shown, as showing it is what starts the read. A toggle
 * appears at once, is then saved, and is rolled back if the save throws.
 */
#include "feature/vpn_home/widgets/vpn_settings_screen.h"

#include "common/analytics/app_metrica_service.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "common/theme/app_icons.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/repository/settings_repository.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/widgets/vpn_expert_settings_screen.h"
#include "feature/vpn_home/widgets/vpn_settings_components.h"
#include "feature/vpn_home/widgets/vpn_settings_edits.h"
#include "widgets/app_switch.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "common/theme/theme_style_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {
constexpr int kGap = 12;
}  // namespace

// ---- page frame ----

VpnSettingsPage::VpnSettingsPage(VpnSettingsDeps deps, const QString& key, std::optional<model::Server> server,
                                 QWidget* parent)
    : QWidget(parent), deps_(deps), server_(std::move(server)) {
  setObjectName(key);
  // Lets the page itself take keyboard focus, so that keyPressEvent can see Escape.
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 12, 8);
  auto* back = new QToolButton(this);
  back->setObjectName(key + QStringLiteral("-back"));
  const IconGlyph glyph = app_icons::glyph(AppIcon::back);
  back->setText(glyph.text());
  back->setAccessibleName(deps_.ui.resolveMessage(QStringLiteral("Back")));
  back->setFixedSize(40, 40);
  back->setStyleSheet(QStringLiteral("QToolButton { %1 color: white; border: none; border-radius: 20px; } "
                                     "QToolButton:focus { background: rgba(255,255,255,0.12); }")
                          .arg(theme_style_sheet::fontCss(QFont(glyph.family, 22))));
  title_ = new QLabel(this);
  title_->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 700;"));
  actionSlot_ = new QWidget(this);
  actionSlot_->setLayout(new QHBoxLayout);
  actionSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(back);
  bar->addWidget(title_, 1);
  bar->addWidget(actionSlot_);
  column->addLayout(bar);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* inner = new QWidget(scroll);
  inner->setStyleSheet(QStringLiteral("background: transparent;"));
  body_ = new QVBoxLayout(inner);
  body_->setContentsMargins(16, 8, 16, 16);
  body_->setSpacing(kGap);
  // Keeps a few short cards at the top instead of spreading them over the height of the scroll
  // area.
  body_->setAlignment(Qt::AlignTop);
  scroll->setWidget(inner);
  scroll->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  connectGuarded(back, &QToolButton::clicked, this, "back clicked", [this] { close(); });
  // refresh() is virtual, so the derived page redraws itself here and its lock follows the VPN
  // state while the page is open.
  connectGuarded(&deps_.vpn, &VpnScope::vpnChanged, this, "vpn vpnChanged", [this] { refresh(); });
}

// Only marks the page as loading and wires the retry; the read itself starts in showEvent. A retry
// calls load() directly, so the started_ flag does not hold it back.
void VpnSettingsPage::loadAfterFirstFrame(VpnSettingsLoadingView* view) {
  loadingView_ = view;
  loading_ = true;
  connectGuarded(view, &VpnSettingsLoadingView::retryRequested, this, "VpnSettingsLoadingView retryRequested",
                 [this] { lifetime_.spawn(load(), "vpn settings load"); });
}

void VpnSettingsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it is shown again, so started_ limits the automatic read
  // to the first one. Without a loading view there is nothing to start.
  if (started_ || loadingView_ == nullptr) return;
  started_ = true;
  deferGuarded(this, "deferred vpn settings screen", [this] { lifetime_.spawn(load(), "vpn settings load"); });
}

// Reads the settings for the first show, for a retry and after the expert page closes. settings_
// is replaced only once the read has succeeded, so a failure leaves the earlier values in place.
ScopedTask<void> VpnSettingsPage::load() {
  SettingsRepository& repository = deps_.settings;
  try {
    model::LocalVpnSettings settings = co_await repository.getLocalVpnSettings();
    settings_ = std::move(settings);
    loading_ = false;
    refresh();
  } catch (const std::exception& error) {
    AppLogger::error("Failed to read the VPN settings", error);
    // Needed when a repeated read fails after an earlier one succeeded: the flag hides the content
    // again and makes toggleRussiaBypass refuse to save.
    loading_ = true;
    refresh();
    // A disk that refused is named with its folder: a retry alone would not help.
    loadingView_->showError(storageFailureText(std::current_exception()).value_or(texts().loadFailed), texts().retry);
  }
}

const VpnSettingsTexts& VpnSettingsPage::texts() const {
  return kVpnSettingsTexts.of(deps_.localization.localizations());
}

// Any state other than disconnected locks the settings, so they open up only once the VPN is fully
// down.
bool VpnSettingsPage::isLocked() const { return deps_.vpn.state() != model::VpnState::disconnected; }

void VpnSettingsPage::close(std::optional<bool> result) {
  // Tests whether a result was given, not its value: close(false) pops with false, while close()
  // pops with no result.
  if (result) {
    deps_.navigator.popFrom(this, *result);
  } else {
    deps_.navigator.popFrom(this);
  }
}

void VpnSettingsPage::setTitle(const QString& title) { title_->setText(title); }

void VpnSettingsPage::setAction(QWidget* action) { actionSlot_->layout()->addWidget(action); }

void VpnSettingsPage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void VpnSettingsPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient bg(0, 0, 0, height());
  bg.setColorAt(0, QColor(0xFF0B1220));
  bg.setColorAt(1, QColor(0xFF020617));
  p.fillRect(rect(), bg);
}

// Safe to call on every refresh: banner_ records whether the banner is up, so a repeated call with
// the same lock state changes nothing.
void VpnSettingsPage::syncLockedBanner() {
  if (isLocked() && banner_ == nullptr) {
    banner_ = new VpnSettingsDisabledBanner(texts(), deps_.vpn, this);
    body_->insertWidget(0, banner_);
  } else if (!isLocked() && banner_ != nullptr) {
    banner_->hide();
    // The state change that ends the lock can come from the banner's own button, so the banner is
    // hidden now and deleted later from the event loop, not under its running code.
    banner_->deleteLater();
    banner_ = nullptr;
  }
}

// With pushFailed the settings are stored, so this is shown as information and nothing is rolled
// back. Other outcomes stay silent.
void VpnSettingsPage::reportOutcome(LocalVpnSettingsPersistence::Outcome outcome) {
  if (outcome == LocalVpnSettingsPersistence::Outcome::pushFailed) {
    deps_.navigator.messenger().showInfoSnackBar(texts().pushFailed, AppSnackKind::info);
  }
}

std::optional<QString> VpnSettingsPage::storageFailureText(std::exception_ptr error) const {
  return localizeStorageFailure(deps_.localization.localizations().isRussian(), error);
}

// ---- VPN settings ----

VpnSettingsScreen::VpnSettingsScreen(VpnSettingsDeps deps, std::optional<model::Server> server, QWidget* parent)
    : VpnSettingsPage(deps, QStringLiteral("vpn-settings-screen"), std::move(server), parent) {
  const VpnSettingsTexts& t = texts();
  spawnGuarded(AppMetricaService::reportScreenView(QStringLiteral("vpn_settings")));
  setTitle(t.title);
  loadingView_ = new VpnSettingsLoadingView(t.title, QString(), this);
  body()->addWidget(loadingView_);
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kGap);
  bypassCard_ = new VpnSettingsToggleCard(deps_.ui, QStringLiteral("vpn-settings-russia-bypass-toggle"), t.bypassTitle,
                                          t.bypassDescription, t.info, content_);
  expertCard_ = new VpnSettingsActionCard(QStringLiteral("vpn-settings-expert-entry"), t.advancedTitle,
                                          t.advancedDescription, t.info, content_);
  column->addWidget(bypassCard_);
  column->addWidget(expertCard_);
  body()->addWidget(content_);
  content_->hide();

  connectGuarded(bypassCard_, &VpnSettingsToggleCard::changed, this, "bypassCard changed",
                 [this](bool on) { lifetime_.spawn(toggleRussiaBypass(on), "vpn settings toggle"); });
  connectGuarded(bypassCard_, &VpnSettingsToggleCard::infoRequested, this, "bypassCard infoRequested",
                 &VpnSettingsScreen::showInfoSettings);
  // While locked, a tap on the card body opens nothing; the hint has its own signal, lockedTapped.
  connectGuarded(bypassCard_, &VpnSettingsToggleCard::cardTapped, this, "bypassCard cardTapped", [this] {
    if (!isLocked()) showInfoSettings();
  });
  connectGuarded(bypassCard_, &VpnSettingsToggleCard::lockedTapped, this, "bypassCard lockedTapped",
                 [this] { showVpnSettingsLockedHint(deps_.navigator, texts()); });
  connectGuarded(expertCard_, &VpnSettingsActionCard::tapped, this, "expertCard tapped",
                 [this] { lifetime_.spawn(openExpertSettings(), "vpn settings advanced"); });
  connectGuarded(expertCard_, &VpnSettingsActionCard::lockedTapped, this, "expertCard lockedTapped",
                 [this] { showVpnSettingsLockedHint(deps_.navigator, texts()); });
  connectGuarded(expertCard_, &VpnSettingsActionCard::infoRequested, this, "expertCard infoRequested", [this] {
    const VpnSettingsTexts& t = texts();
    spawnGuarded(showVpnSettingsInfoSheet(deps_.navigator, t, t.advancedInfo, t.advancedExample, t.advancedTitle));
  });
  // Sets loading_ before the refresh() below, which would otherwise show the cards with default
  // settings. That refresh() also needs both cards to exist already.
  loadAfterFirstFrame(loadingView_);
  refresh();
}

void VpnSettingsScreen::refresh() {
  const bool locked = isLocked();
  loadingView_->setVisible(loading_);
  content_->setVisible(!loading_);
  syncLockedBanner();
  // While a save runs with the VPN off, the switch is disabled but not shown as locked.
  bypassCard_->setState(settings_.isRussiaBypassEnabled(), !locked && !saving_, locked);
  expertCard_->setState(true, locked);
}

void VpnSettingsScreen::showInfoSettings() {
  const VpnSettingsTexts& t = texts();
  const QString body = t.bypassDescription + QLatin1Char(' ') + t.bypassInfoMore + QStringLiteral("\n\n") + t.bypassInfoNote;
  spawnGuarded(showVpnSettingsInfoSheet(deps_.navigator, t, body, t.bypassExample, t.bypassTitle));
}

ScopedTask<void> VpnSettingsScreen::toggleRussiaBypass(bool enabled) {
  // One save at a time: a second toggle during a save would take the unsaved value as its
  // `previous` and could roll back to it.
  if (saving_ || loading_ || isLocked()) co_return;
  const model::LocalVpnSettings previous = settings_;
  model::LocalVpnSettings next = withRussiaBypass(previous, enabled);
  // Copied, because `next` is moved into save() below. The switch shows the new value before the
  // save has finished.
  settings_ = next;
  saving_ = true;
  refresh();
  LocalVpnSettingsPersistence persistence(deps_.persistence);
  try {
    const auto outcome = co_await persistence.save(server_, std::move(next));
    // Cleared before refresh(), which reads it to enable the switch again; the failure path keeps
    // the same order.
    saving_ = false;
    refresh();
    reportOutcome(outcome);
  } catch (const std::exception& error) {
    AppLogger::error("Failed to save the VPN settings", error);
    settings_ = previous;
    saving_ = false;
    refresh();
    // The switch is back where the disk left it; only a disk that refused is worth a word.
    if (const auto text = storageFailureText(std::current_exception())) {
      deps_.navigator.messenger().showErrorSnackBar(*text);
    }
  }
}

ScopedTask<void> VpnSettingsScreen::openExpertSettings() {
  auto* page = new VpnExpertSettingsScreen(deps_, server_);
  co_await deps_.navigator.push<bool>(page);
  // Reads again whatever the page returned, since it may have stored changes. The bypass switch
  // then shows the current rules, and the next toggle builds on them instead of on an old copy.
  co_await load();
}

}  // namespace tovrin
