#pragma once

#include <QUrl>
#include <QLabel>
#include <QWidget>

#include <memory>
#include <optional>

#include "common/json/json.h"
#include "common/l10n/app_localizations.h"
#include "widgets/ui_context.h"

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class AppLocalizations;
class UrlLauncher;

// What the checkout page closes with. This platform's page only gives bankOpened (or nothing);
// the purchase roads still handle every value.
enum class SubscriptionCheckoutResult { bankOpened, cancel, failed, pending };

// "bankOpened", "cancel", ...
QString checkoutResultName(SubscriptionCheckoutResult result);

// What a log may say about a checkout address: scheme, host, the first path segment (later
// segments carry the checkout token), an explicit port and the query's parameter names, never
// a query value. {"valid": false} without an address.
Json safeCheckoutUriContext(const std::optional<QUrl>& url);

// The page that hands the payment page to the system browser, once, right after its first
// frame, and closes with bankOpened; when the browser cannot be opened, or the address is not
// https, it stays with an error message until the user goes back (no result).
class LinkCopyPanel;

class SubscriptionCheckoutWebViewScreen final : public QWidget {
  Q_OBJECT
 public:
  SubscriptionCheckoutWebViewScreen(const UiContext& ui, const AppLocalizations& l10n, UrlLauncher& launcher,
                                    QUrl checkoutUrl, bool openExternally, QWidget* parent = nullptr);
  ~SubscriptionCheckoutWebViewScreen() override;

  bool isLaunching() const { return launching_; }
  // Set once the browser could not be opened: the page says so and offers the link to copy.
  bool launchFailed() const { return launchFailed_; }
  // Opens the address at most once per page.
  void launchExternal();
  // The app bar's back button.
  void handleBackNavigation();
  void showPaymentSecuritySheet();
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> runLaunch();
#endif
  void onApplicationStateChanged(Qt::ApplicationState state);

  const UiContext& ui_;
  std::unique_ptr<const AppLocalizations> ownL10n_;
  const AppLocalizations& l10n_;
  UrlLauncher& launcher_;
  QUrl checkoutUrl_;
  bool openExternally_;
  bool launching_ = false;
  bool launchScheduled_ = false;
  bool launchFailed_ = false;
  QWidget* progress_ = nullptr;
  QLabel* body_ = nullptr;
  LinkCopyPanel* linkPanel_ = nullptr;
  // Fixed on this platform; logged so that the records read like the other platforms'.
  bool isLoading_ = true;
  int navigationRequests_ = 0;
  int urlChanges_ = 0;
  LifetimeScope lifetime_;
};

// How payments are protected: three points under a title, in a rounded card.
class PaymentSecuritySheet final : public QWidget {
  Q_OBJECT
 public:
  PaymentSecuritySheet(const AppLocalizations& l10n, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovrin
