/*
 * Declares two widgets that work on one ReferralInfo record: the card loads it and hands it out
 * through its signal, and the sheet takes it by value and shows it. Constructing the card sends no
 * request; its owner has to call load().
 */
#pragma once

#include "data/repository/referral_repository.h"
#include "widgets/ui_context.h"

#include <QWidget>
#include <functional>
#include <optional>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

class QLabel;
class QPushButton;

namespace tovrin {

class AppLocalizations;
class ProfileCardButton;
class Navigator;
struct ProfileTexts;

// "Send to a friend": loads the account's referral data once; shows nothing when that fails.
class ProfileReferralCard final : public QWidget {
  Q_OBJECT
 public:
  // The three references are kept, so what they refer to must outlive the card.
  ProfileReferralCard(const UiContext& ui, ReferralRepository& referral, const AppLocalizations& l10n,
                      QWidget* parent = nullptr);

  void load();
  bool isLoading() const { return loading_; }
  bool hasFailed() const { return failed_; }
  const std::optional<ReferralInfo>& info() const { return info_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 signals:
  void openRequested(const ReferralInfo& info);

 private:
#ifndef Q_MOC_RUN
  // Kept from moc together with the async header, since moc has no use for a coroutine.
  ScopedTask<void> loadNow();
#endif
  void refresh();

  const UiContext& ui_;
  ReferralRepository& referral_;
  const AppLocalizations& l10n_;
  std::optional<ReferralInfo> info_;
  // True from construction, even before load() is called, so the skeleton stands there from the
  // start.
  bool loading_ = true;
  // Stays false until a load has ended without a record; it does not mean that one succeeded.
  bool failed_ = false;
  bool started_ = false;
  QWidget* skeleton_;
  ProfileCardButton* card_;
  // Declared last and so destroyed first, before the members that the load running in it writes
  // to.
  LifetimeScope lifetime_;
};

// The referral sheet: the terms, the code with its copy button, the link button, statistics.
class ReferralSheet final : public QWidget {
  Q_OBJECT
 public:
  static constexpr auto kFlashDuration = std::chrono::seconds(2);

  ReferralSheet(const UiContext& ui, const AppLocalizations& l10n, ReferralInfo info, QWidget* parent = nullptr);

  bool codeCopied() const { return codeCopied_; }
  bool linkCopied() const { return linkCopied_; }
  // The statistics line; empty when nobody joined yet.
  static QString statsText(const AppLocalizations& l10n, const ReferralInfo& info);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void copyCode();
  void send();
  void flash(bool code, bool link);
  void refresh();

  const UiContext& ui_;
  // The text table is chosen once, at construction, and not looked up again while the sheet is
  // open.
  const ProfileTexts& texts_;
  ReferralInfo info_;
  bool codeCopied_ = false;
  bool linkCopied_ = false;
  TimerHandle flashTimer_;
  QPushButton* copy_;
  QPushButton* send_;
};

}  // namespace tovrin
