#include "feature/app/screen_registry.h"

#include "common/l10n/localization_scope.h"
#include "di/app_services.h"
#include "di/repository_factory.h"
#include "feature/login/widgets/telegram_auth_web_view_screen.h"

namespace tovrin {
namespace {

QWidget* buildTelegramSignIn(ScreenContext& ctx) {
  RepositoryFactory& repositories = ctx.repositories;
  return new TelegramAuthWebViewScreen(TelegramAuthDependencies{
      .repository = repositories.telegramAuthRepository(),
      .deepLinks = repositories.telegramAuthDeepLinks(),
      .launcher = ctx.services.urlLauncher(),
      .clock = ctx.services.clock(),
      .russian = ctx.localization.localizations().isRussian(),
  });
}

}  // namespace

void registerFeatureScreens(ScreenRegistry& registry) {
  registry.telegramSignIn = buildTelegramSignIn;
}

}  // namespace tovrin
