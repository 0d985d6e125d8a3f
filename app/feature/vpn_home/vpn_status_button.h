#pragma once

#include "common/animation/ticker.h"
#include "widgets/backdrop_cache.h"
#include "widgets/ui_context.h"
#include "feature/vpn_home/vpn_home_controller.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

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
// The glow, the ring, the core and the icon are pixmaps cached per device pixel ratio and state
// (idle, connecting, connected), drawn again only while the look changes between states; rotation
// and breathing are transforms of them. The ticker runs only while something moves and while the
// button is on screen, at a rate matched to what moves (a step of its turn a frame for the
// connecting comet, a slow rate for the turning gradient and the breathing core), and a frame
// repaints only what moved: the band of the ring, or the face when the breathing core has grown or
// shrunk visibly. The settled comet's steps are composed pictures (see cometFrame).
class VpnStatusButton final : public QWidget {
  Q_OBJECT
 public:
  // The face's diameter; the widget is larger so that the halo and the connect wave, which
  // reach past the face, are drawn whole. Only the face takes presses.
  static constexpr int kSize = 220;
  static constexpr int kCanvas = 296;
  static constexpr auto kDeferredDisconnect = std::chrono::milliseconds(120);

  // Every frame costs the event loop's wake-up, the X server's round trip and a flush whatever it
  // draws, so each motion gets the lowest rate at which it still looks smooth. The plain ring is a
  // soft gradient without an edge, turning once in 3.5 to 4 s (9 to 10 degrees a frame here), and
  // the core breathes by a pixel or so.
  static constexpr std::chrono::milliseconds kSlowFrameInterval{100};
  // The connecting comet turns once a second in twelve 30-degree steps, a frame each, as a busy
  // spinner steps. Under X11 a frame costs about a millisecond of CPU however little it draws.
  static constexpr int kCometStepsPerTurn = 12;
  static constexpr std::chrono::microseconds kCometFrameInterval{1'000'000 / kCometStepsPerTurn};

  VpnStatusButton(const UiContext& ui, QWidget* parent = nullptr);
  ~VpnStatusButton() override;

  // Paints the screen behind the button. With it the button is opaque: a frame repaints the
  // button alone instead of every widget under it.
  void setBackdrop(BackdropPainter paintBehind);

  // One update of the inputs; compares with the previous ones.
  void setInputs(VpnHomeButtonMode mode, std::function<void()> onPressed, bool isBusy, const QString& semanticLabel);

  VpnHomeButtonMode mode() const { return mode_; }
  // Whether a press acts now; a press from assistive technology goes through `press`.
  bool isPressable() const { return static_cast<bool>(onPressed_); }
  void press() { handleTap(); }
  bool isVisuallyTransitioning() const;
  ButtonLook currentLook() const;
  double rotation() const { return rotation_; }
  double breathScale() const { return breathScale_; }
  double pressScale() const;
  bool accentRunning() const;
  bool tickerActive() const { return ticker_.isActive(); }
  std::chrono::microseconds frameInterval() const { return ticker_.frameInterval(); }
  // How often the cached layers were drawn (a settled button draws none).
  int layerRedraws() const { return layerRedraws_; }
  // How many steps of the settled comet's turn are held composed.
  int cometStepsComposed() const;
  // Where the ring's motion shows: the band around the ring, less the inside that the opaque
  // core covers. A frame in which only the ring turned repaints this.
  QRegion ringRegion() const;
  // The ring and the core: what a frame repaints when the breathing core changed as well.
  QRect faceRect() const;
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
  // The pixmaps of one look at one device pixel ratio, each centred on the button's centre.
  struct Layers {
    ButtonLook look;
    qreal dpr = 0;
    QPixmap glow;
    QPixmap ring;
    QPixmap core;
  };

  void onTick(std::chrono::microseconds elapsed);
  void ensureTicker();
  std::chrono::microseconds wantedFrameInterval() const;
  void syncLook();
  void handleTap();
  void acceptTapVisual();
  void playAccent(AccentKind kind);
  void playHaptic(ButtonHaptic first, std::optional<ButtonHaptic> then = std::nullopt,
                  std::chrono::milliseconds after = std::chrono::milliseconds(0));
  void applyReduceMotion(bool on);
  double targetVelocity() const;
  double targetBreathStrength() const;
  const Layers& layersFor(const ButtonLook& look);
  Layers drawLayers(const ButtonLook& look, qreal dpr);
  const QPixmap& iconPixmap();
  bool cometSettled() const;
  const QImage* cometFrame();
  QImage composeCometStep(const Layers& layers, int step);
  QRect cometSquare() const;
  std::optional<std::pair<QPoint, QSize>> backdropPlace() const;
  const QPixmap& focusRing();
  bool onScreen() const;
  void paintAccent(QPainter& p) const;
  static void drawLayer(QPainter& p, const QPixmap& pm, const QTransform& transform, const QRect& area,
                        double opacity = 1.0);
  static void drawLayer(QPainter& p, const QImage& image, const QTransform& transform, const QRect& area,
                        double opacity = 1.0);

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
  BackdropPainter paintBehind_;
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

  // The breathing scale the core was last painted with: a frame repaints the core only when the
  // breath has moved it visibly since.
  double paintedBreath_ = 1.0;
  // Settled looks by (transitioning, connected), and the one look in between while it changes.
  std::map<std::pair<bool, bool>, Layers> settledLayers_;
  Layers changingLayers_;
  // The settled comet at each step of its turn: the glow, the ring turned to that step, the core
  // and the icon in one picture of the ring's square, composed the first time the step shows. A
  // frame then copies one picture instead of blending four layers and turning one. Held while the
  // comet shows (about 2.5 MB at a ratio of 1), dropped when the look changes or the button hides.
  // With a backdrop the pictures hold the part of it behind the square too, and are opaque: a
  // frame is then a plain copy. They are kept while the button sits at the same place in a window
  // of the same size, which is what the backdrop behind it depends on.
  struct CometSteps {
    std::pair<bool, bool> key;
    qreal dpr = 0;
    std::optional<std::pair<QPoint, QSize>> backdropAt;
    std::vector<QImage> steps;
  };
  CometSteps cometSteps_;
  // The last ring band by its outer and inner extents.
  mutable std::pair<std::pair<int, int>, QRegion> ringBand_;
  // The icons (power, check) and the focus ring at the current ratio.
  std::map<bool, QPixmap> icons_;
  QPixmap focusRing_;
  int layerRedraws_ = 0;
};

}  // namespace tovrin
