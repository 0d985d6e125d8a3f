#pragma once

#include "feature/device_pairing/device_pairing_qr_controller.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QPushButton;
class QScrollArea;

namespace tovrin {

class AuthRepository;
class LocalizationScope;
class Navigator;
struct UiContext;

// The page on which this device offers itself for pairing: the QR code, the short code and the
// link of a pairing session, how it works, and polling until another device approves it. Closes
// with true once this device is signed in; back gives no result.
class DevicePairingQrScreen final : public QWidget {
  Q_OBJECT
 public:
  // Below either side the layout gets smaller spacing and type.
  static constexpr int kCompactHeight = 680;
  static constexpr int kCompactWidth = 360;
  static constexpr int kContentMaxWidth = 420;
  static constexpr std::chrono::milliseconds kSnackDuration{3000};

  DevicePairingQrScreen(const UiContext& ui, Navigator& navigator, const LocalizationScope& localization,
                        DevicePairingRepository& pairing, AuthRepository& auth, QWidget* parent = nullptr);
  ~DevicePairingQrScreen() override;

  DevicePairingQrController& controller() { return *controller_; }
  // The side of the QR image for a body of `available` size.
  static int qrSide(QSize available);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool isRussian() const;
  bool isCompact() const;
  void refresh();
  // The width the short-code row is laid out in.
  int codeRowWidth() const;
  QWidget* buildBody();
  QWidget* buildStateCard(const QString& title, const QString& message);
  QWidget* buildPairing(const DevicePairingQr& pairing);
  QWidget* buildQrImage(const DevicePairingQr& pairing);
  QWidget* buildShortCode(const QString& code, bool hasLink);
  QWidget* buildHowItWorks(bool hasLink);
  QPushButton* makeSendButton();
  void close(bool approved);

  const UiContext& ui_;
  QPointer<Navigator> navigator_;
  const LocalizationScope& localization_;
  std::unique_ptr<DevicePairingQrController> controller_;
  QScrollArea* scroll_;
  bool renderFailureLogged_ = false;
  bool builtCompact_ = false;
  int builtSide_ = 0;
  int builtCodeRowWidth_ = 0;
};

}  // namespace tovrin
