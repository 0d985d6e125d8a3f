#pragma once

#include "data/repository/device_pairing_repository.h"

#include <QWidget>
#include <functional>
#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

class QLabel;

namespace tovrin {

class BouncyTap;
class LocalizationScope;
class Navigator;
struct UiContext;

// How the user chose to add another device to the account.
enum class DeviceAddMethod { scan, invite };

// One choice of the sheet: an icon in a tinted square, title and subtitle, and a chevron, or a
// spinner while busy. The BouncyTap around it takes the taps, the keys and the focus.
class DeviceAddChoiceTile final : public QWidget {
  Q_OBJECT
 public:
  DeviceAddChoiceTile(char32_t icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
  // Busy: a spinner instead of the chevron. Without an action the tile is dimmed unless busy.
  void setLook(bool hasAction, bool busy);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool dimmed_ = false;
  QLabel* icon_;
  QLabel* title_;
  QLabel* subtitle_;
  QLabel* chevron_;
  QWidget* spinner_;
};

// The sheet a signed-in device adds another device from: approve the new device's code (closes
// with `scan`, the opener then shows the code page) or copy an invitation link (closes with
// `invite`). A failed invitation closes it without a result and shows the error snack bar.
class DeviceAddChoiceSheet final : public QWidget {
  Q_OBJECT
 public:
  // A cached pairing is reused for an invitation only while it stays valid this much longer.
  static constexpr auto kInviteMinLifetime = std::chrono::seconds(180);

  DeviceAddChoiceSheet(const UiContext& ui, const LocalizationScope& localization, DevicePairingRepository& pairing,
                       QWidget* parent = nullptr);

  bool isBusy() const { return busy_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> invite();
#endif
  void setBusy(bool busy);
  void finish(std::optional<DeviceAddMethod> method);

  const UiContext& ui_;
  const LocalizationScope& localization_;
  DevicePairingRepository& pairing_;
  bool busy_ = false;
  DeviceAddChoiceTile* scanTile_;
  DeviceAddChoiceTile* inviteTile_;
  // Last: ends the sheet's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
