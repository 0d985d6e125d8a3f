/*
 * Runs the advanced VPN settings page and the list editor it opens. On the main page a change
 * becomes a complete new settings value, which persistSettings() stores and then keeps, or swaps
 * back for the earlier value on an exception. The editor checks and stores its own text, then
 * closes with true, which makes the main page load again. Both pages draw from settings_, saving_
 * and the lock, and refresh() must follow a change of them for the controls to match. Storage runs
 * in coroutines, so saving_ keeps a second change from starting meanwhile.
 */
#include "feature/vpn_home/widgets/vpn_expert_settings_screen.h"

#include "common/analytics/app_metrica_service.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "common/theme/app_icons.h"
#include "data/repository/settings_repository.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/widgets/vpn_settings_components.h"
#include "feature/vpn_home/widgets/vpn_settings_edits.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "common/theme/theme_style_sheet.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovrin {

using model::RoutingMode;

namespace {

// With a line spacing of 17 pixels the field is between 8 * 17 + 16 = 152 and 12 * 17 + 16 = 220
// pixels high; longer lists scroll inside it.
constexpr int kEditorMinLines = 8;
constexpr int kEditorMaxLines = 12;
constexpr int kSaveButtonHeight = 52;

// Examples: the first for mode vpn (what opens directly), the second for mode bypass.
const QString kExceptionsExampleVpn = QStringLiteral("ru\nyandex.ru\nvk.com");
const QString kExceptionsExampleBypass = QStringLiteral("wikipedia.org\ngithub.com\n1.1.1.1");
const QString kRoutesExample = QStringLiteral("192.168.0.0/16\n10.0.0.0/8");

QString modeName(RoutingMode mode) { return mode == RoutingMode::vpn ? QStringLiteral("vpn") : QStringLiteral("bypass"); }

// The exceptions view of one routing mode.
struct ExceptionsConfig {
  QString cardDescription;
  QString editorTitle;
  QString editorDescription;
  QString example;
  QString info;
};

// Callers ask again at each use instead of keeping the result, because the mode can change while
// the screen is open and the texts and example must follow it.
ExceptionsConfig exceptionsConfig(const model::LocalVpnSettings& settings, const VpnSettingsTexts& t) {
  if (settings.routingDefaultMode == RoutingMode::vpn) {
    return {t.exceptionsDescriptionVpn, t.exceptionsEditorTitleVpn, t.exceptionsEditorDescriptionVpn,
            kExceptionsExampleVpn, t.exceptionsInfoVpn};
  }
  return {t.exceptionsDescriptionBypass, t.exceptionsEditorTitleBypass, t.exceptionsEditorDescriptionBypass,
          kExceptionsExampleBypass, t.exceptionsInfoBypass};
}

// The button comes without a parent, so the caller has to place it: the editor calls setParent(),
// the reset dialog returns it in its action list. key becomes the object name.
QPushButton* filledButton(const QString& text, const QString& key) {
  auto* b = new QPushButton(text);
  b->setObjectName(key);
  b->setAccessibleName(text);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral(
      "QPushButton { color: #0B1220; background: #38BDF8; border: none; border-radius: 14px; font-weight: 700; "
      "padding: 8px 16px; } QPushButton:disabled { background: rgba(56,189,248,0.45); } "
      "QPushButton:focus { border: 2px solid white; }"));
  return b;
}

void setGroupOpacity(QWidget* group, bool dimmed) {
  if (!dimmed) {
    group->setGraphicsEffect(nullptr);
    return;
  }
  // refresh() calls this repeatedly; keeping an effect that is already there avoids building a new
  // one each time. Passing nullptr above makes Qt delete the effect, so nothing is left to free.
  if (group->graphicsEffect() != nullptr) return;
  auto* effect = new QGraphicsOpacityEffect(group);
  effect->setOpacity(settings_ui::kDimmedOpacity);
  group->setGraphicsEffect(effect);
}

}  // namespace

// ---- advanced settings ----

VpnExpertSettingsScreen::VpnExpertSettingsScreen(VpnSettingsDeps deps, std::optional<model::Server> server,
                                                 QWidget* parent)
    : VpnSettingsPage(deps, QStringLiteral("vpn-expert-settings-screen"), std::move(server), parent) {
  const VpnSettingsTexts& t = texts();
  spawnGuarded(AppMetricaService::reportScreenView(QStringLiteral("vpn_expert_settings")));
  // Takes the first word, so a title "Advanced settings" would show as "Advanced"; value(0) gives
  // an empty string instead of failing when there is no part.
  setTitle(t.advancedTitle.split(QLatin1Char(' ')).value(0));
  resetButton_ = new QToolButton(this);
  resetButton_->setObjectName(QStringLiteral("vpn-expert-reset-button"));
  resetButton_->setText(QString::fromUcs4(&settings_ui::kRestart, 1));
  resetButton_->setToolTip(t.reset);
  resetButton_->setAccessibleName(t.reset);
  resetButton_->setFixedSize(40, 40);
  resetButton_->setStyleSheet(QStringLiteral("QToolButton { %1 color: white; border: none; border-radius: 20px; } "
                                             "QToolButton:disabled { color: #475569; } "
                                             "QToolButton:focus { background: rgba(255,255,255,0.12); }")
                                  .arg(theme_style_sheet::fontCss(QFont(app_icons::kIconFontFamily, 22))));
  setAction(resetButton_);

  loadingView_ = new VpnSettingsLoadingView(t.advancedTitle, t.advancedLoading, this);
  body()->addWidget(loadingView_);
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* bar = new QProgressBar(content_);
  bar->setObjectName(QStringLiteral("vpn-expert-saving"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  progress_ = bar;
  column->addWidget(progress_);

  modeSelector_ = new QComboBox;
  // The item data carries the enum for the change handler, while refresh() selects by position, so
  // vpn has to stay at index 0 and bypass at 1.
  modeSelector_->addItem(t.modeVpn, static_cast<int>(RoutingMode::vpn));
  modeSelector_->addItem(t.modeBypass, static_cast<int>(RoutingMode::bypass));
  modeSelector_->setAccessibleName(t.modeTitle);
  auto* modeCard = new VpnSettingsSectionCard(QStringLiteral("vpn-expert-mode-section"), t.modeTitle,
                                              t.modeDescription, t.info, modeSelector_, content_);
  exceptionsCard_ = new VpnSettingsActionCard(QStringLiteral("vpn-expert-exceptions-entry"), t.exceptionsTitle,
                                              QString(), t.info, content_);
  routesCard_ = new VpnSettingsActionCard(QStringLiteral("vpn-expert-routes-entry"), t.routesTitle,
                                          t.routesDescription, t.info, content_);
  // The order counts: refresh() dims group_[0] directly, while the two action cards are dimmed
  // through setState().
  group_[0] = modeCard;
  group_[1] = exceptionsCard_;
  group_[2] = routesCard_;
  for (VpnSettingsSurface* card : group_) column->addWidget(card);
  body()->addWidget(content_);

  connectGuarded(resetButton_, &QToolButton::clicked, this, "resetButton clicked",
                 [this] { lifetime_.spawn(confirmReset(), "vpn settings reset"); });
  // Connected after the items are in: adding the first item moves the index from -1 to 0 and emits
  // the signal, which would otherwise count as a choice by the user.
  connectGuarded(modeSelector_, &QComboBox::currentIndexChanged, this, "modeSelector currentIndexChanged",
                 [this](int index) {
                   if (updatingMode_ || index < 0) return;
                   spawnGuarded(changeRoutingMode(static_cast<RoutingMode>(modeSelector_->itemData(index).toInt())));
                 });
  connectGuarded(modeCard, &VpnSettingsSectionCard::infoRequested, this, "modeCard infoRequested", [this] {
    const VpnSettingsTexts& t = texts();
    spawnGuarded(showVpnSettingsInfoSheet(deps_.navigator, t, t.modeInfo, t.modeExample, t.modeTitle));
  });
  connectGuarded(exceptionsCard_, &VpnSettingsActionCard::infoRequested, this, "exceptionsCard infoRequested", [this] {
    const ExceptionsConfig c = exceptionsConfig(settings_, texts());
    spawnGuarded(showVpnSettingsInfoSheet(deps_.navigator, texts(), c.info, c.example, c.editorTitle));
  });
  connectGuarded(routesCard_, &VpnSettingsActionCard::infoRequested, this, "routesCard infoRequested", [this] {
    const VpnSettingsTexts& t = texts();
    spawnGuarded(showVpnSettingsInfoSheet(deps_.navigator, t, t.routesInfo, kRoutesExample, t.routesTitle));
  });
  connectGuarded(exceptionsCard_, &VpnSettingsActionCard::tapped, this, "exceptionsCard tapped",
                 [this] { spawnGuarded(openExceptionsEditor()); });
  connectGuarded(routesCard_, &VpnSettingsActionCard::tapped, this, "routesCard tapped",
                 [this] { spawnGuarded(openRoutesEditor()); });
  for (VpnSettingsActionCard* card : {exceptionsCard_, routesCard_}) {
    connectGuarded(card, &VpnSettingsActionCard::lockedTapped, this, "card lockedTapped",
                   [this] { showVpnSettingsLockedHint(deps_.navigator, texts()); });
  }
  loadAfterFirstFrame(loadingView_);
  refresh();
}

// Redraws the page from loading_, saving_, settings_ and the lock, so it can be called after any
// step. Locked and saving both block input, but they differ for a tap: locked cards still answer
// with the hint, cards blocked by a save stay silent.
void VpnExpertSettingsScreen::refresh() {
  const VpnSettingsTexts& t = texts();
  const bool locked = isLocked();
  const bool busy = locked || saving_;
  loadingView_->setVisible(loading_);
  content_->setVisible(!loading_);
  resetButton_->setEnabled(!loading_ && !busy);
  progress_->setVisible(saving_);
  syncLockedBanner();
  // Each card carries its own dimming (effects do not nest).
  group_[0]->setDimmed(locked);

  // setCurrentIndex() emits the change signal when the index differs. Without the flag a mode that
  // was loaded or rolled back would come back as a user's choice and start another save.
  updatingMode_ = true;
  modeSelector_->setCurrentIndex(settings_.routingDefaultMode == RoutingMode::vpn ? 0 : 1);
  updatingMode_ = false;
  modeSelector_->setObjectName(QStringLiteral("vpn-expert-mode-selector-") + modeName(settings_.routingDefaultMode));
  modeSelector_->setEnabled(!busy);

  const ExceptionsConfig c = exceptionsConfig(settings_, t);
  exceptionsCard_->setTexts(t.exceptionsTitle, c.cardDescription);
  exceptionsCard_->setState(!busy, locked, t.rulesCount.arg(editedExceptions(settings_).size()));
  routesCard_->setState(!busy, locked, t.routesCount.arg(settings_.excludedRoutes.size()));
}

ScopedTask<void> VpnExpertSettingsScreen::changeRoutingMode(RoutingMode mode) {
  if (mode == settings_.routingDefaultMode || saving_ || isLocked()) {
    // The selector already shows the new choice when the change is refused, so refresh() sets it
    // back to the mode in settings_.
    refresh();
    co_return;
  }
  model::LocalVpnSettings::Changes changes;
  changes.routingDefaultMode = mode;
  // Both values are passed as copies before settings_ is touched. The optimistic flag makes the
  // exceptions card switch to the new mode's texts at once, ahead of the storage.
  co_await persistSettings(settings_.copyWith(changes), settings_, true, std::nullopt);
}

// Stores next and settles the page on it. previous is a value, not a reference, since an
// optimistic call overwrites settings_ first and a reference to it would leave nothing to go back
// to. Without optimistic the page shows the old values, blocked, until the save returns. An empty
// successMessage keeps a successful save silent.
ScopedTask<void> VpnExpertSettingsScreen::persistSettings(model::LocalVpnSettings next,
                                                          model::LocalVpnSettings previous, bool optimistic,
                                                          std::optional<QString> successMessage) {
  saving_ = true;
  if (optimistic) settings_ = next;
  refresh();
  LocalVpnSettingsPersistence persistence(deps_.persistence);
  try {
    const auto outcome = co_await persistence.save(server_, next);
    settings_ = std::move(next);
    saving_ = false;
    refresh();
    // pushFailed arrives as a normal result, not an exception: next stays in settings_, and
    // reportOutcome() takes the place of the success message.
    if (outcome == LocalVpnSettingsPersistence::Outcome::pushFailed) {
      reportOutcome(outcome);
    } else if (successMessage) {
      deps_.navigator.messenger().showSuccessSnackBar(*successMessage);
    }
  } catch (const std::exception& error) {
    AppLogger::error("Failed to save the VPN settings", error);
    // Undoes the optimistic display; for a call that was not optimistic, previous is the value the
    // page was still showing.
    settings_ = std::move(previous);
    saving_ = false;
    refresh();
    deps_.navigator.messenger().showErrorSnackBar(
        storageFailureText(std::current_exception()).value_or(texts().actionFailed));
  }
}

ScopedTask<void> VpnExpertSettingsScreen::openExceptionsEditor() {
  const VpnSettingsTexts& t = texts();
  const ExceptionsConfig c = exceptionsConfig(settings_, t);
  // The list is joined one rule per line, so "ru" and "vk.com" open as two lines, and
  // applyExceptionLines turns the text back into settings on saving. routes = false selects the
  // message for a bad rule.
  LinesEditorScreen::Config config{.screenKey = QStringLiteral("vpn-expert-exceptions-screen"),
                                   .fieldKey = QStringLiteral("vpn-expert-exceptions-field"),
                                   .saveKey = QStringLiteral("vpn-expert-exceptions-save-button"),
                                   .title = c.editorTitle,
                                   .description = c.editorDescription,
                                   .hint = t.exceptionsHint,
                                   .example = c.example,
                                   .info = c.info,
                                   .note = std::nullopt,
                                   .initialText = editedExceptions(settings_).join(QLatin1Char('\n')),
                                   .routes = false};
  co_await openEditor(new LinesEditorScreen(deps_, std::move(config), settings_, server_, &applyExceptionLines));
}

ScopedTask<void> VpnExpertSettingsScreen::openRoutesEditor() {
  const VpnSettingsTexts& t = texts();
  // Unlike the exceptions, the routes do not depend on the routing mode, so the texts come
  // straight from t; this editor also shows a note and reports bad lines as routes.
  LinesEditorScreen::Config config{.screenKey = QStringLiteral("vpn-expert-routes-screen"),
                                   .fieldKey = QStringLiteral("vpn-expert-routes-field"),
                                   .saveKey = QStringLiteral("vpn-expert-routes-save-button"),
                                   .title = t.routesTitle,
                                   .description = t.routesEditorDescription,
                                   .hint = t.routesHint,
                                   .example = kRoutesExample,
                                   .info = t.routesInfo,
                                   .note = t.routesNote,
                                   .initialText = settings_.excludedRoutes.join(QLatin1Char('\n')),
                                   .routes = true};
  co_await openEditor(new LinesEditorScreen(deps_, std::move(config), settings_, server_, &applyRouteLines));
}

ScopedTask<void> VpnExpertSettingsScreen::openEditor(QWidget* editor) {
  // An editor closed without a value gives an empty optional, which also differs from true, so
  // only a completed save reloads. Without load() this page would keep its old settings_, and a
  // later change here would overwrite what the editor stored.
  const std::optional<bool> saved = co_await deps_.navigator.push<bool>(editor);
  if (saved != true) co_return;
  // The editor stored the settings already.
  co_await load();
}

ScopedTask<void> VpnExpertSettingsScreen::confirmReset() {
  const VpnSettingsTexts& t = texts();
  // The dialog's buttons hold the navigator weakly, so a click after it is gone does nothing
  // instead of using a dead object.
  QPointer<Navigator> nav(&deps_.navigator);
  auto* text = new QLabel(t.resetText);
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("color: #E5E7EB; font-size: 14px;"));
  CustomAlertDialog::Params params;
  params.title = t.resetTitle;
  params.content = text;
  // Runs when the dialog asks for its buttons, hence the captures by value; each button closes the
  // sheet with its answer, false or true.
  params.actionsBuilder = [nav, cancel = t.cancel, reset = t.reset](int) {
    auto* cancelButton = new QPushButton(cancel);
    cancelButton->setObjectName(QStringLiteral("vpn-expert-reset-cancel-button"));
    cancelButton->setFlat(true);
    auto* resetButton = filledButton(reset, QStringLiteral("vpn-expert-reset-confirm-button"));
    resetButton->setDefault(true);
    connectGuarded(cancelButton, &QPushButton::clicked, cancelButton, "cancelButton clicked", [nav, cancelButton] {
      if (nav) nav->popFrom(cancelButton, false);
    });
    connectGuarded(resetButton, &QPushButton::clicked, resetButton, "resetButton clicked", [nav, resetButton] {
      if (nav) nav->popFrom(resetButton, true);
    });
    return QList<QWidget*>{cancelButton, resetButton};
  };
  auto* dialog = new CustomAlertDialog(deps_.ui, std::move(params));
  dialog->setObjectName(QStringLiteral("vpn-expert-reset-confirm-dialog"));
  const std::optional<bool> confirmed = co_await deps_.navigator.showCustomBottomSheet<bool>(dialog);
  if (confirmed != true) co_return;
  // Defaults are built from settings_ as it is after the dialog, not as it was when it opened. The
  // save is not optimistic, so the defaults appear only once they are stored.
  co_await persistSettings(withAdvancedDefaults(settings_), settings_, false, texts().resetDone);
}

// ---- lines editor ----

LinesEditorScreen::LinesEditorScreen(VpnSettingsDeps deps, Config config, model::LocalVpnSettings settings,
                                     std::optional<model::Server> server, Apply apply, QWidget* parent)
    : VpnSettingsPage(deps, config.screenKey, std::move(server), parent),
      config_(std::move(config)),
      apply_(std::move(apply)) {
  // settings_ belongs to the base page, so it is set here and not in the initializer list. That
  // list also builds the base first, which reads config.screenKey before config is moved away.
  settings_ = std::move(settings);
  const VpnSettingsTexts& t = texts();
  setTitle(config_.title);
  group_ = new QWidget(this);
  auto* groupColumn = new QVBoxLayout(group_);
  groupColumn->setContentsMargins(0, 0, 0, 0);
  auto* editorBox = new QWidget;
  auto* column = new QVBoxLayout(editorBox);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  field_ = new QPlainTextEdit(editorBox);
  field_->setObjectName(config_.fieldKey);
  field_->setPlaceholderText(config_.hint);
  field_->setPlainText(config_.initialText);
  field_->setAccessibleName(config_.title);
  // Tab moves on to the next control instead of putting a tab character into a rule.
  field_->setTabChangesFocus(true);
  const int lineHeight = field_->fontMetrics().lineSpacing();
  field_->setMinimumHeight(lineHeight * kEditorMinLines + 16);
  field_->setMaximumHeight(lineHeight * kEditorMaxLines + 16);
  field_->setStyleSheet(QStringLiteral("QPlainTextEdit { color: white; background: rgba(255,255,255,0.04); "
                                       "border: 1px solid rgba(255,255,255,0.2); border-radius: 12px; padding: 6px; } "
                                       "QPlainTextEdit:focus { border-color: #38BDF8; }"));
  column->addWidget(field_);
  auto* example = new QLabel(t.example.arg(config_.example), editorBox);
  example->setWordWrap(true);
  example->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 12px;"));
  column->addWidget(example);
  if (config_.note) {
    auto* note = new QLabel(*config_.note, editorBox);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 12px;"));
    column->addWidget(note);
  }
  auto* card = new VpnSettingsSectionCard(config_.screenKey + QStringLiteral("-section"), config_.title,
                                          config_.description, t.info, editorBox, group_);
  groupColumn->addWidget(card);
  body()->addWidget(group_);
  body()->addStretch(1);
  saveButton_ = filledButton(t.save, config_.saveKey);
  saveButton_->setFixedHeight(kSaveButtonHeight);
  saveButton_->setParent(this);
  // The save button stays at the bottom, under the scrolling part.
  auto* outer = static_cast<QVBoxLayout*>(layout());
  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(16, 8, 16, 16);
  footer->addWidget(saveButton_);
  outer->addLayout(footer);
  connectGuarded(card, &VpnSettingsSectionCard::infoRequested, this, "card infoRequested", [this] {
    spawnGuarded(showVpnSettingsInfoSheet(deps_.navigator, texts(), config_.info, config_.example, config_.title));
  });
  connectGuarded(saveButton_, &QPushButton::clicked, this, "saveButton clicked",
                 [this] { lifetime_.spawn(save(), "vpn settings editor save"); });
  refresh();
}

// Locked and saving both block the field and the button, but only the lock dims the group; a save
// shows as the ellipsis on the button.
void LinesEditorScreen::refresh() {
  const bool locked = isLocked();
  syncLockedBanner();
  setGroupOpacity(group_, locked);
  field_->setReadOnly(locked || saving_);
  field_->setEnabled(!locked && !saving_);
  saveButton_->setEnabled(!locked && !saving_);
  saveButton_->setText(saving_ ? QStringLiteral("…") : texts().save);
}

ScopedTask<void> LinesEditorScreen::save() {
  const VpnSettingsTexts& t = texts();
  if (saving_) co_return;
  if (isLocked()) {
    deps_.navigator.messenger().showInfoSnackBar(t.lockedHint, AppSnackKind::info);
    co_return;
  }
  model::LocalVpnSettings next;
  try {
    // Parses the whole text before anything is stored; a bad line throws, and nothing of the list
    // is saved.
    next = apply_(settings_, field_->toPlainText());
  } catch (const InvalidSettingsLine& bad) {
    // The text stays as typed; the cursor goes to the line to fix.
    deps_.navigator.messenger().showErrorSnackBar((config_.routes ? t.badRouteLine : t.badRuleLine)
                                                      .arg(bad.line())
                                                      .arg(bad.text()));
    QTextCursor cursor(field_->document()->findBlockByNumber(bad.line() - 1));
    field_->setTextCursor(cursor);
    field_->setFocus();
    co_return;
  }
  saving_ = true;
  refresh();
  LocalVpnSettingsPersistence persistence(deps_.persistence);
  try {
    const auto outcome = co_await persistence.save(server_, std::move(next));
    reportOutcome(outcome);
    // Ends the wait in openEditor() with true. saving_ stays set, so the closing page accepts no
    // second save.
    close(true);
  } catch (const std::exception& error) {
    AppLogger::error("Failed to save the VPN settings", error);
    deps_.navigator.messenger().showErrorSnackBar(
        storageFailureText(std::current_exception()).value_or(t.actionFailed));
    saving_ = false;
    refresh();
  }
}

}  // namespace tovrin
