#pragma once

// moc cannot parse the coroutine headers.
#ifndef Q_MOC_RUN
#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#endif
#include "feature/profile/profile_controller.h"
#include "widgets/ui_context.h"

#include <QWidget>
#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tovrin {

struct ProfileTexts;

enum class ProfileAccountAction { editName, signOut, deleteAccount };

// The body of a profile sheet: Esc closes it without a result, Enter runs its primary action.
class ProfileSheetFrame : public QWidget {
  Q_OBJECT
 public:
  explicit ProfileSheetFrame(QWidget* parent = nullptr);
  void setPrimary(std::function<void()> primary) { primary_ = std::move(primary); }
  // Closes the sheet that holds this frame with `result`.
  void close(std::any result = {});

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> primary_;
};

// "Account": edit name, sign out, delete account. Closes with a ProfileAccountAction.
ProfileSheetFrame* makeAccountSheet(const UiContext& ui, const ProfileTexts& texts);
// "What's your name?": closes with the trimmed name (QString), or nothing.
ProfileSheetFrame* makeNameDialog(const UiContext& ui, const ProfileTexts& texts, const QString& initial);
// A yes/no question with a red confirm button; closes with true or false. Keys "<key>-cancel"
// and "<key>-confirm".
ProfileSheetFrame* makeConfirmDialog(const UiContext& ui, const QString& key, const QString& title,
                                     const QString& text, const QString& cancel, const QString& confirm);

// What the promo dialog closes with.
struct PromoInput {
  QString code;
  QString name;
};
// "Apply promo code": the code field, and a name field when the profile has no name.
ProfileSheetFrame* makePromoDialog(const UiContext& ui, const ProfileTexts& texts, bool askName);
// The applied promo codes; closes with true ("Apply promo code"), false ("Cancel") or nothing.
class PromoHistorySheet final : public ProfileSheetFrame {
  Q_OBJECT
 public:
  PromoHistorySheet(const UiContext& ui, const ProfileTexts& texts, Future<std::vector<MobilePromoRedemption>> items,
                    Instant now, QWidget* parent = nullptr);
  // The subtitle lines of one row.
  static QString rowSubtitle(const MobilePromoRedemption& item, const ProfileTexts& texts, Instant now);
  static QString rowTitle(const MobilePromoRedemption& item, const ProfileTexts& texts);
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  void showItems();
  const UiContext& ui_;
  const ProfileTexts& texts_;
  Future<std::vector<MobilePromoRedemption>> items_;
  Instant now_;
  QVBoxLayout* body_;
  QWidget* buttons_;
  LifetimeScope lifetime_;
};

// The devices of the account; shows what the profile state holds at its last rebuild.
class ProfileDevicesSheet final : public ProfileSheetFrame {
  Q_OBJECT
 public:
  ProfileDevicesSheet(const UiContext& ui, const ProfileTexts& texts, bool russian, QWidget* parent = nullptr);
  void rebuild(const ProfileState& state);

 signals:
  void deleteRequested(const AuthDevice& device);
  void addRequested();

 private:
  QWidget* makeTile(const AuthDevice& device, const ProfileState& state);

  const UiContext& ui_;
  const ProfileTexts& texts_;
  bool russian_;
  QLabel* summary_;
  QVBoxLayout* list_;
  QWidget* listHost_;
  QWidget* notice_;
  QPushButton* add_;
};

// The icon glyph of a device row.
QString deviceIconGlyph(const AuthDevice& device);

}  // namespace tovrin
