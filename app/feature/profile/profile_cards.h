#pragma once

#include "feature/profile/profile_controller.h"
#include "widgets/ui_context.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QGridLayout;
class QVBoxLayout;

namespace tovrin {

class BouncyTap;
struct ProfileTexts;

// A tappable card: an icon box, a title with an optional hint under it, and a badge or a
// chevron at the end; as a grid cell the icon and the end sit in the top row.
class ProfileCardButton : public QAbstractButton {
  Q_OBJECT
 public:
  struct Look {
    QString icon;  // a glyph name of the icon font
    QColor accent = QColor(0x38, 0xBD, 0xF8);
    QColor fill = QColor(15, 23, 42, 178);
    QColor border = QColor(0x1F, 0x29, 0x37);
    QColor titleColor = Qt::white;
    double radius = 18;
    int iconBox = 38;
    bool grid = false;
    bool chevron = true;
  };

  ProfileCardButton(Look look, QString title, QString hint = {}, QWidget* parent = nullptr);
  void setTexts(QString title, QString hint);
  void setBadge(std::optional<QString> badge);
  void setGrid(bool grid);
  const QString& title() const { return title_; }
  const QString& hint() const { return hint_; }
  const std::optional<QString>& badge() const { return badge_; }
  bool isGrid() const { return look_.grid; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Look look_;
  QString title_;
  QString hint_;
  std::optional<QString> badge_;
};

// What the access card shows for a record.
struct AccessCardModel {
  enum class Button { none, renew, rateApp, getAccess };
  QString title;
  QString dateLine;
  bool active = false;
  bool lifetime = false;
  std::optional<double> share;
  Button button = Button::none;
  QString buttonLabel;
  QColor statusColor() const;
  // The bar turns amber when less than this share of the period is left.
  static constexpr double kLowShare = 0.15;
};
AccessCardModel accessCardModel(const std::optional<MobileAccess>& access, std::optional<Instant> latestPaid,
                                Instant now, const ProfileTexts& texts);

// What the body shows; computed from the state on every refresh.
struct ProfileBodyModel {
  bool loading = true;
  bool profileLoaded = false;
  bool detailsLoading = false;
  QString initials;
  QString displayName;
  bool savingName = false;
  QString provider;
  std::optional<QString> identifier;
  bool canLink = false;
  bool showActiveBadge = false;
  bool showLinkAdvice = false;
  bool showAccessCard = false;
  ProfileHeroTone tone = ProfileHeroTone::neutral;
  AccessCardModel accessCard;
  bool heroTappable = false;
  bool hasActiveAccess = false;
  std::optional<std::int64_t> deviceCount;
  std::optional<std::int64_t> deviceLimit;
  bool showPromo = true;
  bool showPairingQr = false;
  bool showReferral = true;
  QString versionLabel;
};
ProfileBodyModel buildProfileBody(const ProfileState& state, bool hideSubscriptionFeatures, Instant now,
                                  const ProfileTexts& texts);

// The avatar, the name with its edit button or active badge, the identifier or link control.
class ProfileUserCard : public QWidget {
  Q_OBJECT
 public:
  explicit ProfileUserCard(QWidget* parent = nullptr);
  void setModel(const ProfileBodyModel& model, const ProfileTexts& texts);

 signals:
  void editNameRequested();
  void linkAccountRequested();

 private:
  QLabel* avatar_;
  QLabel* name_;
  QLabel* badge_;
  QToolButton* edit_;
  QLabel* providerIcon_;
  QLabel* identifier_;
  QPushButton* link_;
  QLabel* advice_;
};

// A thin pill-shaped progress bar.
class ProfileProgressBar : public QWidget {
  Q_OBJECT
 public:
  explicit ProfileProgressBar(QWidget* parent = nullptr);
  void setValue(double value, QColor color);
  double value() const { return value_; }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double value_ = 0;
  QColor color_;
};

class ProfileAccessCard : public QWidget {
  Q_OBJECT
 public:
  explicit ProfileAccessCard(QWidget* parent = nullptr);
  void setModel(const AccessCardModel& model);

 signals:
  void actionRequested(AccessCardModel::Button button);

 private:
  AccessCardModel model_;
  QLabel* warning_;
  QLabel* title_;
  QLabel* date_;
  ProfileProgressBar* bar_;
  QPushButton* action_;
};

// The hero card: the user card and, under a divider, the access card or its skeleton, on a
// gradient coloured by the tone. With a tap action the whole card is a BouncyTap button.
class ProfileHeroCard : public QWidget {
  Q_OBJECT
 public:
  ProfileHeroCard(const UiContext& ui, QWidget* parent = nullptr);
  void setModel(const ProfileBodyModel& model, const ProfileTexts& texts);
  ProfileUserCard* userCard() const { return user_; }
  ProfileAccessCard* accessCard() const { return access_; }
  BouncyTap* tap() const { return tap_; }
  ProfileHeroTone tone() const { return tone_; }
  bool tappable() const { return tappable_; }

 signals:
  void tapped();

 private:
  BouncyTap* tap_;
  QWidget* surface_;
  ProfileUserCard* user_;
  QWidget* divider_;
  QWidget* accessSkeleton_;
  ProfileAccessCard* access_;
  ProfileHeroTone tone_ = ProfileHeroTone::neutral;
  bool tappable_ = false;
};

// The menu tiles, two per row or one per row on narrow windows and large text.
class ProfileMenuCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kGap = 12;
  static constexpr int kMinCellWidth = 160;

  explicit ProfileMenuCard(QWidget* parent = nullptr);
  void setModel(const ProfileBodyModel& model, const ProfileTexts& texts);
  // One column when (width − gap) / 2 is below the minimum cell width or text is scaled up.
  static bool singleColumn(int width, double textScale);
  void setTextScale(double scale);
  QList<ProfileCardButton*> tiles() const { return shown_; }

 signals:
  void devicesRequested();
  void promoRequested();
  void informationRequested();
  void supportRequested();
  void pairingQrRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();

  ProfileCardButton* devices_;
  ProfileCardButton* promo_;
  ProfileCardButton* info_;
  ProfileCardButton* support_;
  ProfileCardButton* qr_;
  QList<ProfileCardButton*> shown_;
  QGridLayout* grid_;
  double textScale_ = 1.0;
  bool lastSingle_ = false;
};

// Skeletons of the loading profile and of the details still loading.
QWidget* makeProfileLoadingSkeleton(const UiContext& ui);
QWidget* makeProfileDetailsSkeleton(const UiContext& ui);

// A label drawing one glyph of the icon font.
QLabel* makeIconLabel(const QString& glyph, int size, const QColor& color, QWidget* parent = nullptr);

}  // namespace tovrin
