#pragma once

#include "common/controller/controller.h"
#include "widgets/backdrop_cache.h"
#include "widgets/ui_context.h"
#include "feature/vpn_home/home_access_controller.h"
#include "feature/vpn_home/vpn_home_controller.h"
#include "feature/vpn_home/vpn_home_texts.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QListView;
class QToolButton;

namespace tovrin {

class AnimationController;
class ElidedLabel;
class MobileAppBannerCarousel;
class SnackBarHost;
class TerminalTypeText;

class VpnStatusButton;

// What the sheet's pinned header shows for one view.
struct SheetHeaderContent {
  QString title;
  QString status;
  QColor statusColor;
  std::optional<QString> countryCode;
  bool unavailable = false;
  bool animate = false;
  bool persistentCaret = false;
};
SheetHeaderContent sheetHeaderContent(const VpnHomeView& view, const VpnHomeTexts& texts);
// "<location> • <status>", or the status alone without a location.
QString joinStatusWithSmartServer(const QString& status, const std::optional<model::Server>& server,
                                  const std::optional<QString>& fallbackServerName);

// The rows of the expanded sheet: the Smart Connect row (manual mode) and one per listed server.
class HomeServerListModel final : public QAbstractListModel {
 public:
  enum Role { KeyRole = Qt::UserRole + 1, KindRole, TitleRole, SubtitleRole, CountryRole, UnavailableRole,
              LevelRole, CurrentRole, LevelKeyRole };
  enum class Kind { smart, server };

  explicit HomeServerListModel(const VpnHomeTexts* texts, QObject* parent = nullptr)
      : QAbstractListModel(parent), texts_(texts) {}

  void setRows(bool smartRow, QList<model::Server> servers, QHash<std::int64_t, QString> levels,
               std::optional<std::int64_t> currentId);
  void setTexts(const VpnHomeTexts* texts) { texts_ = texts; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The server of a row, none for the smart row.
  std::optional<model::Server> serverAt(int row) const;
  int rowOfKey(const QString& key) const;

 private:
  const VpnHomeTexts* texts_;
  bool smartRow_ = false;
  QList<model::Server> servers_;
  QHash<std::int64_t, QString> levels_;
  std::optional<std::int64_t> currentId_;
};

// Paints the rows; nothing is a widget per row, so a list of any size costs the visible rows.
class HomeServerRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kRowHeight = 64;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The draggable server sheet: a 112-px pinned header and, when pulled up, the rows.
class HomeServerSheet final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeaderHeight = 112;
  static constexpr double kMaxSize = 0.85;
  static constexpr double kMaxMinSize = 0.22;
  static constexpr double kExpandedSlack = 0.01;
  static constexpr auto kCollapseDuration = std::chrono::milliseconds(300);
  static constexpr auto kLoadingTimeout = std::chrono::seconds(4);

  HomeServerSheet(const UiContext& ui, QWidget* parent = nullptr);
  ~HomeServerSheet() override;

  void setView(const VpnHomeView& view, const QList<model::Server>& servers, const VpnHomeTexts& texts);
  // The fraction of the host's height the sheet covers.
  double size() const { return size_; }
  void setSize(double fraction);
  double minSize() const;
  bool isExpanded() const { return expanded_; }
  void collapse();
  bool isCollapsing() const { return collapsing_; }
  bool loadingTimedOut() const { return loadingTimedOut_; }
  bool showsLoading() const;
  bool showsEmpty() const;
  QListView* list() const { return list_; }
  HomeServerListModel* model() const { return model_; }
  void relayout();
  // The name of the control that imports a server from a link (its tooltip and accessible name).
  void setImportLabel(const QString& label);
  QToolButton* importButton() const { return import_; }

 signals:
  void headerTapped();
  void smartPicked();
  void serverPicked(const model::Server& server);
  // A tap on a server that cannot be connected to now.
  void unavailableServerPicked(const model::Server& server);
  void importRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void syncLoadingTimer();
  void rebuildRows();
  void activateRow(const QModelIndex& index);

  const UiContext& ui_;
  VpnHomeView view_;
  QList<model::Server> servers_;
  const VpnHomeTexts* texts_ = nullptr;
  double size_ = 0;
  bool expanded_ = false;
  bool collapsing_ = false;
  AnimationController* collapseAnimation_;
  double collapseFrom_ = 0;
  TimerHandle loadingTimer_;
  bool loadingTimedOut_ = false;
  QHash<std::int64_t, QString> healthLevels_;
  std::optional<QPointF> dragStart_;
  double dragStartSize_ = 0;
  bool dragged_ = false;
  bool swallowRelease_ = false;

  QWidget* header_;
  QWidget* headerContent_;
  QLabel* flag_;
  ElidedLabel* title_;
  TerminalTypeText* subtitle_;
  QToolButton* import_;
  QListView* list_ = nullptr;
  HomeServerListModel* model_;
  QLabel* placeholder_;
};

// The home screen: top bar, banner strip, the status button and the server sheet over them.
class VpnHomeScreen final : public QWidget, private HomeAccessController::Presenter {
  Q_OBJECT
 public:
  VpnHomeScreen(const UiContext& ui, VpnHomeDeps deps, QWidget* parent = nullptr);
  ~VpnHomeScreen() override;

  VpnHomeController& controller() { return *controller_; }
  // Null when the screen was built without its access part.
  HomeAccessController* access() const { return access_.get(); }
  MobileAppBannerCarousel* banners() const { return carousel_; }
  // The profile screen opened from the top bar closed: the access may have changed.
  void onProfileClosed();
  // The settings screen opened from the top bar closed: connect with what it stored.
  void onSettingsClosed();
  VpnStatusButton* statusButton() const { return button_; }
  HomeServerSheet* sheet() const { return sheet_; }
  SnackBarHost* snackBars() const { return snackBars_; }
  // Where the access and server banners go.
  QWidget* bannerSlot() const { return bannerSlot_; }
  const VpnHomeView& view() const { return view_; }
  // The application window was shown again or hidden.
  void setApplicationActive(bool active);
  // The root's newer values of the remote configuration (kept by the root's refresh): a soft update
  // or what's-new link that comes while home shows is offered without rebuilding the screen.
  void setInputs(std::optional<QString> softUpdateVersion, std::optional<QString> whatsNewUrl);
  // The import dialog over the nearest navigator; a confirmed link is imported and connected.
  ScopedTask<void> showImportDialog();
  LifetimeScope& lifetimeScope() { return lifetime_; }

 signals:
  void settingsRequested(std::optional<model::Server> headerServer);
  void profileRequested();
  void supportDiagnosticsRequested(bool connectionFailure);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void scheduleRefresh();
  void refreshBanners();
  QWidget* buildBannerCard(const HomeBannerItem& item);
  const VpnHomeTexts& texts() const;

  // What the access part asks of the screen.
  void showSnack(const QString& text, AppSnackKind kind) override;
  void showActionSnack(const QString& text, const QString& action, std::function<void()> onAction,
                       std::chrono::milliseconds duration) override;
  ScopedTask<std::optional<SoftUpdateAction>> askSoftUpdate(QString version) override;
  ScopedTask<void> openWebPage(QUrl url, QString title, QString source, Json logContext) override;
  ScopedTask<bool> openExternal(QUrl url) override;
  static void paintBackdrop(QPainter& p, QSize size);

  BackdropCache backdrop_;
  const UiContext& ui_;
  VpnHomeDeps deps_;
  std::unique_ptr<VpnHomeController> controller_;
  // Declared after the home controller, whose sync it calls: it goes first.
  std::unique_ptr<HomeAccessController> access_;
  // The newest soft-update version and what's-new link the root gave; start-up offers these.
  std::optional<QString> softUpdateVersion_;
  std::optional<QString> whatsNewUrl_;
  QString bannerSignature_;
  VpnHomeView view_;
  bool refreshQueued_ = false;
  bool started_ = false;
  bool active_ = true;
  ListenerId serversListener_ = 0;

  ElidedLabel* titleLabel_;
  QToolButton* settingsButton_;
  QToolButton* profileButton_;
  QWidget* bannerSlot_;
  MobileAppBannerCarousel* carousel_ = nullptr;
  VpnStatusButton* button_;
  HomeServerSheet* sheet_;
  SnackBarHost* snackBars_;
  // Last: ends the screen's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
