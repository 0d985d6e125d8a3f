#pragma once

#include "feature/tv/tv_root_controller.h"

#include <QFrame>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace tovrin {

struct UiContext;
class ElidedLabel;
class QrCodeView;

// The focusable button of the TV screens: icon before the label, at least 64 high; the focused
// one wears the accent fill and a thick light outline. The remote's select key presses it and
// its arrows move the focus; it scrolls itself into view when focused.
class TvButton final : public QPushButton {
  Q_OBJECT
 public:
  static constexpr int kMinHeight = 64;
  static constexpr int kIconSize = 26;

  TvButton(const QString& key, char32_t glyph, QWidget* parent = nullptr);
  void setSelected(bool selected);
  void setEmphasised(bool emphasised);
  bool isSelected() const { return selected_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void restyle();
  char32_t glyph_;
  bool selected_ = false;
  bool emphasised_ = false;
};

// One row of the server dialog: radio mark, name and city.
class TvServerTile final : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kMinHeight = 68;
  TvServerTile(const model::Server& server, bool selected, QWidget* parent = nullptr);
  std::int64_t serverId() const { return id_; }
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override { return {320, kMinHeight}; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::int64_t id_;
  QString name_;
  QString city_;
  bool selected_;
};

// The modal server choice over the screen: a rounded panel (at most 760 x 620) with one tile per
// server. Back, Esc or a tap outside closes it; choosing a tile runs `onChosen` and closes it.
class TvServerDialog final : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kMaxSize{760, 620};
  TvServerDialog(const QString& title, const QList<model::Server>& servers, std::optional<std::int64_t> currentId,
                 std::function<void(std::int64_t)> onChosen, QWidget* parent);
  const std::vector<TvServerTile*>& tiles() const { return tiles_; }
  // Hides the dialog at once and deletes it later.
  void dismiss();

 signals:
  void dismissed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void moveFocus(bool forward);
  QFrame* panel_;
  std::vector<TvServerTile*> tiles_;
};

// The whole application on a television: pairing, account load, error view and the companion
// view with its VPN and profile sections, driven by the arrow, select and back keys.
class TvRootScreen final : public QWidget {
  Q_OBJECT
 public:
  TvRootScreen(const UiContext& ui, TvRootDeps deps, QWidget* parent = nullptr);
  ~TvRootScreen() override;

  TvRootController& controller() { return *controller_; }
  TvServerDialog* serverDialog() const { return dialog_; }
  void showServers();

 signals:
  // The back key on a view that does not use it.
  void backRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildPairing();
  void buildError();
  void buildCompanion();
  void refresh();
  void refreshPairing();
  void refreshCompanion();
  int qrSide() const;
  void showQr(const QString& payload);
  void restart();

  const UiContext& ui_;
  TvRootDeps deps_;
  std::unique_ptr<TvRootController> controller_;
  bool started_ = false;
  TvRoute shownRoute_ = TvRoute::loading;
  TvSection shownSection_ = TvSection::home;

  QStackedWidget* routes_;
  QWidget* loading_;
  // Pairing.
  QWidget* pairingPage_;
  QLabel* brand_;
  QLabel* pairTitle_;
  QLabel* instruction_;
  QLabel* shortCaption_;
  QLabel* shortCode_;
  QLabel* countdown_;
  TvButton* retryPairing_;
  QWidget* qrSlot_;
  QrCodeView* qr_ = nullptr;
  QString qrPayload_;
  // Error.
  QWidget* errorPage_;
  QLabel* errorTitle_;
  QLabel* errorText_;
  TvButton* retryError_;
  // Companion.
  QWidget* companion_;
  QLabel* header_;
  TvButton* vpnSection_;
  TvButton* profileSection_;
  QStackedWidget* sections_;
  QWidget* homePanel_;
  QFrame* statusCard_;
  QLabel* shield_;
  QLabel* status_;
  QLabel* ready_;
  TvButton* toggle_;
  QLabel* serverCaption_;
  ElidedLabel* serverName_;
  ElidedLabel* serverCity_;
  TvButton* choose_;
  QWidget* profilePanel_;
  QLabel* accountLabel_;
  QLabel* accountValue_;
  QLabel* accessLabel_;
  QLabel* accessValue_;
  QLabel* deviceLabel_;
  QLabel* deviceValue_;
  TvButton* signOut_;
  TvServerDialog* dialog_ = nullptr;
};

}  // namespace tovrin
