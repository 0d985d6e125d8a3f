#pragma once

#include "data/repository/device_pairing_repository.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class LocalizationScope;
class Navigator;
struct UiContext;

// The six-digit field: keeps only digits, at most six, whatever is typed or pasted.
class PairingCodeField final : public QLineEdit {
  Q_OBJECT
 public:
  static constexpr int kLength = 6;
  explicit PairingCodeField(QWidget* parent = nullptr);

 signals:
  // The filtered text after every change.
  void codeChanged(const QString& code);

 private:
  void filter(const QString& text);
};

// Approves another device's pairing by the six-digit code it shows; submits by itself once six
// digits are in. Closes with true after the approval; back gives no result.
class DevicePairingScanScreen final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCardMaxWidth = 420;

  DevicePairingScanScreen(const UiContext& ui, Navigator& navigator, const LocalizationScope& localization,
                          DevicePairingRepository& pairing, QWidget* parent = nullptr);

  bool isBusy() const { return busy_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void handleCodeChanged(const QString& code);
  void submitCode();
#ifndef Q_MOC_RUN
  ScopedTask<void> approveByCode(QString code);
#endif
  void setBusy(bool busy);
  void showSnack(const QString& text, bool error);

  const UiContext& ui_;
  QPointer<Navigator> navigator_;
  const LocalizationScope& localization_;
  DevicePairingRepository& pairing_;
  bool busy_ = false;
  PairingCodeField* field_;
  QWidget* spinner_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
