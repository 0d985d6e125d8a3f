/*
 * Fills a ScreenRegistry with placeholder builders, so that screens can be opened before a feature
 * assigns its own. Page builders go through makePlaceholderPage, the two sheet builders show the
 * same kind of page through the context's navigator, and the two purchase builders hand out
 * objects whose flows finish at once. The lambdas capture nothing, so the registry can be returned
 * and copied without tying it to other objects. updateLogin, updateHome and connectFromHome stay
 * empty here, and calling an empty std::function throws.
 */
#include "feature/app/screen_registry.h"

#include "widgets/navigator.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {
namespace {

// The strings are taken by value because the coroutine outlives the call that started it; the
// context is a reference and has to live until the sheet closes.
QCoro::Task<bool> showPlaceholderSheet(ScreenContext& context, QString screen, QString title) {
  co_await context.navigator.showCustomBottomSheet<bool>(makePlaceholderPage(screen, title));
  // The sheet's own answer is dropped: an opener that waits for true, such as for an approved
  // device or a linked account, gets false.
  co_return false;
}

}  // namespace

namespace {

// Roads that do nothing until their feature registers the real ones.
class NoPaidPlansFlow final : public ManagedPaidPlansFlow {
 public:
  QCoro::Task<void> show() override { co_return; }
  void onApplicationStateChanged(int) override {}
};

// The two queries agree with the empty flows: no checkout starts here, so there is no token to
// resume and no bank return to wait for.
class NoProfilePurchaseFlows final : public ProfilePurchaseFlows {
 public:
  QCoro::Task<void> showPaidPlansFlow(std::optional<QString>) override { co_return; }
  QCoro::Task<void> showRenewalCheckoutFlow(std::optional<QString>) override { co_return; }
  QCoro::Task<void> executeReactivation(MobilePaidSubscription) override { co_return; }
  QCoro::Task<void> handleSubscriptionCardTap() override { co_return; }
  QCoro::Task<void> showSubscriptionHistoryFlow() override { co_return; }
  QCoro::Task<void> openAccessHub(std::optional<QString>) override { co_return; }
  QCoro::Task<void> showTrialGrantPromoSheet(MobileAccess) override { co_return; }
  void start() override {}
  void onApplicationStateChanged(int) override {}
  std::optional<QString> pendingCheckoutToken() const override { return std::nullopt; }
  bool awaitingBankReturn() const override { return false; }
};

}  // namespace

// The page has no parent yet, so the caller owns it until it gets one. For the screen "login" its
// object name is "placeholder-login"; the label has the same name on each page.
QWidget* makePlaceholderPage(const QString& screen, const QString& title) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("placeholder-") + screen);
  auto* label = new QLabel(title, page);
  label->setObjectName(QStringLiteral("placeholder-title"));
  label->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(label);
  return page;
}

ScreenRegistry ScreenRegistry::withPlaceholders() {
  ScreenRegistry registry;
  // A null parent leaves the page top-level; under a real one Qt keeps it hidden until it is
  // shown.
  registry.login = [](ScreenContext&, const LoginScreenArgs&, QWidget* parent) {
    QWidget* page = makePlaceholderPage(QStringLiteral("login"), QStringLiteral("Sign in"));
    page->setParent(parent);
    return page;
  };
  registry.home = [](ScreenContext&, const HomeScreenArgs&, QWidget* parent) {
    QWidget* page = makePlaceholderPage(QStringLiteral("home"), QStringLiteral("Tovrin VPN"));
    page->setParent(parent);
    return page;
  };
  registry.profile = [](ScreenContext&, std::optional<MobileAccess>) { return makePlaceholderPage(QStringLiteral("profile"), QStringLiteral("Profile")); };
  registry.reviewer = [](ScreenContext&) { return makePlaceholderPage(QStringLiteral("reviewer"), QStringLiteral("Tovrin VPN")); };
  registry.tvRoot = [](ScreenContext&) { return makePlaceholderPage(QStringLiteral("tv-root"), QStringLiteral("Tovrin")); };
  registry.vpnSettings = [](ScreenContext&, std::optional<model::Server>) {
    return makePlaceholderPage(QStringLiteral("vpn-settings"), QStringLiteral("VPN settings"));
  };
  registry.supportDiagnostics = [](ScreenContext&, bool) {
    return makePlaceholderPage(QStringLiteral("support-diagnostics"), QStringLiteral("Diagnostics"));
  };
  registry.telegramSignIn = [](ScreenContext&) {
    return makePlaceholderPage(QStringLiteral("telegram-sign-in"), QStringLiteral("Telegram"));
  };
  registry.qrPairing = [](ScreenContext&) {
    return makePlaceholderPage(QStringLiteral("qr-pairing"), QStringLiteral("Sign in with a QR code"));
  };
  registry.addDevice = [](ScreenContext& context, LifetimeScope&) {
    return showPlaceholderSheet(context, QStringLiteral("add-device"), QStringLiteral("Add Device"));
  };
  registry.linkAccountSheet = [](ScreenContext& context, LinkAccountOpener) {
    return showPlaceholderSheet(context, QStringLiteral("link-account"), QStringLiteral("Link account"));
  };
  registry.homePaidPlans = [](ScreenContext&, HomePurchaseHooks) -> std::unique_ptr<ManagedPaidPlansFlow> {
    return std::make_unique<NoPaidPlansFlow>();
  };
  registry.profilePurchases = [](ScreenContext&, ProfilePurchaseHost&) -> std::unique_ptr<ProfilePurchaseFlows> {
    return std::make_unique<NoProfilePurchaseFlows>();
  };
  return registry;
}

}  // namespace tovrin
