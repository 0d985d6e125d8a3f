#pragma once

#include "common/animation/ticker.h"
#include "widgets/ui_context.h"
#include "feature/vpn_home/vpn_home_controller.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>



namespace tovrin {

class AnimationController;

// The colours and strokes of one button look; all colours ARGB.
struct ButtonLook {
  std::array<QColor, 4> ringColors;
  double ringWidth = 2.5;
  double comet = 0.0;  // how much of the comet replaces the plain ring
  QColor glowColor;
  double glowBlur = 0;
  double glowSpread = 0;
  QColor coreStart;
  QColor coreEnd;

  static ButtonLook forState(bool connected, bool transitioning);
  static ButtonLook lerp(const ButtonLook& a, const ButtonLook& b, double t);
  bool operator==(const ButtonLook&) const = default;
};

enum class ButtonHaptic { lightImpact, mediumImpact, selectionClick };

// The large round connect button. It shows the mode as a look (a turning gradient ring that
// becomes a comet while connecting, a glow, a breathing core with a power or check icon),
// shrinks while pressed and forwards taps; it decides nothing about the connection.
//
// The glow, the ring and the core are cached images redrawn only when the look changes; rotation and
// breathing are transforms. The frame ticker runs only while something moves and while the
// button is shown, so a settled or hidden button costs no CPU.
class VpnStatusButton final : public QWidget {
  Q_OBJECT
 public:
  // The face's diameter; the widget is larger so that the halo and the connect wave, which
  // reach past the face, are drawn whole. Only the face takes presses.
  static constexpr int kSize = 220;
  static constexpr int kCanvas = 296;
  static constexpr auto kDeferredDisconnect = std::chrono::milliseconds(120);

  VpnStatusButton(const UiContext& ui, QWidget* parent = nullptr);
  ~VpnStatusButton() override;

  // One update of the inputs; compares with the previous ones.
  void setInputs(VpnHomeButtonMode mode, std::function<void()> onPressed, bool isBusy, const QString& semanticLabel);

  VpnHomeButtonMode mode() const { return mode_; }
  bool isVisuallyTransitioning() const;
  ButtonLook currentLook() const;
  double rotation() const { return rotation_; }
  double breathScale() const { return breathScale_; }
  double pressScale() const;
  bool accentRunning() const;
  bool tickerActive() const { return ticker_.isActive(); }
  // How often the cached ring and core were drawn (a settled button draws none).
  int layerRedraws() const { return layerRedraws_; }
  QSize sizeHint() const override { return {kCanvas, kCanvas}; }

 signals:
  void hapticRequested(ButtonHaptic kind);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Whether a point of the widget lies on the round face, the only part that takes presses.
  bool onFace(QPointF point) const;
  enum class PendingAction { connect, disconnect };
  enum class AccentKind { connect, disconnect };

  void onTick(std::chrono::microseconds elapsed);
  void ensureTicker();
  void syncLook();
  void handleTap();
  void acceptTapVisual();
  void playAccent(AccentKind kind);
  void playHaptic(ButtonHaptic first, std::optional<ButtonHaptic> then = std::nullopt,
                  std::chrono::milliseconds after = std::chrono::milliseconds(0));
  void applyReduceMotion(bool on);
  double targetVelocity() const;
  double targetBreathStrength() const;
  void redrawLayers(const ButtonLook& look);
  void paintAccent(QPainter& p) const;
  void paintIcon(QPainter& p) const;

  const UiContext& ui_;
  VpnHomeButtonMode mode_ = VpnHomeButtonMode::disconnected;
  std::function<void()> onPressed_;
  bool isBusy_ = false;
  bool initialized_ = false;

  Ticker ticker_;
  double rotation_ = 0.0;
  double breathScale_ = 1.0;
  std::chrono::microseconds lastTick_{0};
  double angularVelocity_ = 0.0;
  double breathStrength_ = 0.0;
  double breathPhase_;
  AnimationController* look_;
  AnimationController* icon_;
  AnimationController* accent_;
  AnimationController* press_;
  bool pressReleasing_ = false;
  ButtonLook lookFrom_;
  ButtonLook lookTo_;
  double (*lookCurve_)(double);
  std::optional<std::pair<bool, bool>> lookKey_;
  AccentKind accentKind_ = AccentKind::connect;
  TimerHandle actionTimer_;
  TimerHandle hapticTimer_;
  std::optional<PendingAction> pendingAction_;
  bool tapAccepted_ = false;
  bool reduceMotion_ = false;
  bool pressed_ = false;
  // The press is the second of a double click: its release is no activation.
  bool doubleClickPress_ = false;
  // A tap has acted and the owner has not yet moved the mode or busy state: further taps wait.
  bool tapTaken_ = false;

  std::optional<ButtonLook> layersLook_;
  QImage glowLayer_;
  QImage ringLayer_;
  QImage coreLayer_;
  int layerRedraws_ = 0;
};

}  // namespace tovrin
