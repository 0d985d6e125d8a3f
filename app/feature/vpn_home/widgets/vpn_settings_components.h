#pragma once

#include "widgets/ui_context.h"
#include "feature/vpn_home/widgets/vpn_settings_texts.h"

#include <QFrame>
#include <QPointer>
#include <functional>
#include <optional>
#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#include <qcoro/qcorotask.h>
#endif

class QIcon;
class QLabel;
class QPushButton;
class QToolButton;

namespace tovrin {

class AppSwitch;
class Navigator;
class VpnController;

namespace settings_ui {
// Material icon font code points the settings screens use.
inline constexpr char32_t kLock = 0xE897;
inline constexpr char32_t kInfo = 0xE88E;
inline constexpr char32_t kChevron = 0xE5CC;
inline constexpr char32_t kPower = 0xE8AC;
inline constexpr char32_t kRestart = 0xE5D5;
// A label that shows one icon glyph.
QLabel* iconLabel(char32_t codepoint, const QColor& color, int size, QWidget* parent);
QIcon glyphIcon(char32_t codepoint, const QColor& color, int size);
// Opacity of a disabled or locked card.
inline constexpr double kDimmedOpacity = 0.55;
}  // namespace settings_ui

// The rounded card surface of the settings screens, full width.
class VpnSettingsSurface : public QFrame {
  Q_OBJECT
 public:
  explicit VpnSettingsSurface(QWidget* parent = nullptr);
  // Draws the whole card at this opacity (1.0 or the dimmed value).
  void setDimmed(bool dimmed);
  bool isDimmed() const { return dimmed_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool dimmed_ = false;
};

// A card with a switch: when locked the switch shows the value, ignores input, and a tap on
// it or the lock badge shows the locked hint.
class VpnSettingsToggleCard : public VpnSettingsSurface {
  Q_OBJECT
 public:
  VpnSettingsToggleCard(const UiContext& ui, const QString& key, const QString& title, const QString& description,
                        const QString& infoLabel, QWidget* parent = nullptr);
  // `changeEnabled` false: the switch is disabled and the card dimmed.
  void setState(bool value, bool changeEnabled, bool locked);
  AppSwitch* toggle() const { return switch_; }
  bool value() const;

 signals:
  void changed(bool value);
  void infoRequested();
  void lockedTapped();
  // A tap on the card outside its controls.
  void cardTapped();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppSwitch* switch_;
  QLabel* lockBadge_;
  bool locked_ = false;
  bool changeEnabled_ = true;
  bool updating_ = false;
};

// A tappable card with a chevron (a lock badge when locked) and an optional value text.
class VpnSettingsActionCard : public VpnSettingsSurface {
  Q_OBJECT
 public:
  VpnSettingsActionCard(const QString& key, const QString& title, const QString& description,
                        const QString& infoLabel, QWidget* parent = nullptr);
  void setState(bool tapEnabled, bool locked, std::optional<QString> valueText = std::nullopt);
  void setTexts(const QString& title, const QString& description);
  QLabel* valueLabel() const { return value_; }

 signals:
  void tapped();
  void infoRequested();
  void lockedTapped();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void activate();

  QLabel* title_;
  QLabel* description_;
  QLabel* value_;
  QLabel* chevron_;
  QLabel* lockBadge_;
  bool tapEnabled_ = true;
  bool locked_ = false;
};

// A card with a header and a control under it.
class VpnSettingsSectionCard : public VpnSettingsSurface {
  Q_OBJECT
 public:
  VpnSettingsSectionCard(const QString& key, const QString& title, const QString& description,
                         const QString& infoLabel, QWidget* child, QWidget* parent = nullptr);

 signals:
  void infoRequested();
};

// Centred: a progress indicator, a title and a description; or, after a failed read, the
// error text with a retry button.
class VpnSettingsLoadingView : public QWidget {
  Q_OBJECT
 public:
  VpnSettingsLoadingView(const QString& title, const QString& description, QWidget* parent = nullptr);
  void showError(const QString& text, const QString& retryLabel);
  bool showsError() const;

 signals:
  void retryRequested();

 private:
  QWidget* spinner_;
  QLabel* title_;
  QLabel* description_;
  QPushButton* retry_;
};

// The banner of a locked settings screen, with the button that turns the VPN off.
class VpnSettingsDisabledBanner : public QFrame {
  Q_OBJECT
 public:
  VpnSettingsDisabledBanner(const VpnSettingsTexts& texts, VpnController& vpn, QWidget* parent = nullptr);
  bool isTurningOff() const { return turningOff_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> turnOff();
#endif
  void refresh();

  const VpnSettingsTexts& texts_;
  VpnController& vpn_;
  QPushButton* button_;
  bool turningOff_ = false;
  LifetimeScope lifetime_;
};

#ifndef Q_MOC_RUN
// The information sheet: title, body, "Example" and the example in a box, and "Close".
QCoro::Task<void> showVpnSettingsInfoSheet(Navigator& navigator, const VpnSettingsTexts& texts, QString body,
                                           QString example, QString title);
#endif
// "Turn off VPN first", replacing the snack bar shown.
void showVpnSettingsLockedHint(Navigator& navigator, const VpnSettingsTexts& texts);

}  // namespace tovrin
