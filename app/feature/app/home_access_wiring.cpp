/*
 * Builds the record of dependencies the home screen runs on, taking what already exists from the
 * screen context and creating the banners client and the what's-new state on the spot. Those two
 * have no other owner, so they travel in the same shared allocation as the record that points at
 * them. What the record and its callbacks borrow from the services and the repositories has to
 * outlive it.
 */
#include "feature/app/home_access_wiring.h"

#include "di/app_services.h"
#include "di/repository_factory.h"
#include "feature/app/screen_registry.h"
#include "data/services/remote_config/remote_config_service.h"
#include "kelvo/kelvo_client.h"
#include "kelvo/transport/header_interceptors.h"
#include "kelvo/transport/qt_attempt_transport.h"

#include <QLocale>

namespace tovrin {

namespace {

// The dependencies and the objects only the home screen uses, kept alive together.
struct OwnedHomeAccessDeps : HomeAccessDeps {
  // The base record refers to these two objects by bare pointer; the owning pointers here keep
  // those valid for as long as anyone holds the record.
  std::shared_ptr<MobileBannersRepository> ownBanners;
  std::shared_ptr<WhatsNewDisplayState> ownWhatsNew;
};

}  // namespace

std::shared_ptr<const HomeAccessDeps> makeHomeAccessDeps(ScreenContext& ctx, const HomeScreenArgs& args,
                                                         HomePlansFlow plansFlow,
                                                         HomeTrialPromoSheet trialPromoSheet) {
  AppServices& services = ctx.services;
  RepositoryFactory& repositories = ctx.repositories;
  TunnelConnectedFlag& tunnel = services.tunnelConnected();
  // The callbacks read their values at each call, so a language change or a tunnel going up later
  // is seen by a client built earlier. The language gets a hyphen: a system name of "en_US" is
  // passed on as "en-US". The tunnel flag is captured by reference and must outlive the client.
  auto banners = std::make_shared<MobileBannersRepository>(MobileBannersRepository::Dependencies{
      .auth = repositories.authRepository(),
      .preferences = services.preferences(),
      .clock = services.clock(),
      .baseUrl = services.makeKelvoClient()->baseUrl(),
      .systemLanguage = [] { return QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-')); },
      .deviceHeaders = kelvo::resolveDeviceHeaders,
      .isVpnConnected = [&tunnel] { return tunnel.isConnected(); },
      .transport = std::make_shared<kelvo::QtAttemptTransport>(kelvo::CertificateAcceptor{},
                                                               services.extraTrustedCertificates())});
  auto whatsNew = std::make_shared<WhatsNewDisplayState>(services.preferences());
  auto deps = std::make_shared<OwnedHomeAccessDeps>(OwnedHomeAccessDeps{
      HomeAccessDeps{.subscriptions = repositories.subscriptionRepository(),
                     .auth = repositories.authRepository(),
                     .accessState = services.subscriptionAccessState(),
                     .accessUpdates = repositories.accessUpdates(),
                     .preferences = services.preferences(),
                     .urlLauncher = services.urlLauncher(),
                     .softUpdateVersion = args.softUpdateVersion,
                     .whatsNewUrl = args.whatsNewUrl,
                     .banners = banners.get(),
                     .whatsNew = whatsNew.get(),
                     .applyPendingReferral = [referral = &repositories.referralActivation()] {
                       // The activation object is held by address, so it has to outlive each copy
                       // of this callback.
                       return referral->applyPendingOrMatched();
                     },
                     .updateUrls = &services.updateUrls(),
                     .appVersion = services.environment().appVersion,
                     .plansFlow = std::move(plansFlow),
                     .trialPromoSheet = std::move(trialPromoSheet)},
      banners, whatsNew});
  // The conversion to the base type shares ownership of the whole derived object, so the last
  // holder to let go also frees the banners client and the what's-new state.
  return deps;
}

}  // namespace tovrin
