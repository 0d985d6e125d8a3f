#include "common/async/guarded.h"
#include "common/errors/format_exception.h"
#include "common/l10n/localization_scope.h"
#include "data/repository/server_repository.h"
#include "feature/server/servers/controller/servers_controller.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_controller.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "widgets/navigator.h"
#include "feature/vpn_home/widgets/server_link_texts.h"
#include "feature/vpn_home/widgets/server_link_dialog.h"

namespace tovrin {

ScopedTask<void> VpnHomeController::importServerLink(QString link) {
  const ServerLinkTexts& texts = kServerLinkTexts.of(deps_.localization.localizations());
  std::exception_ptr error;
  try {
    std::optional<vpn_home::ParsedEndpointConfig> parsed = importParser_.tryParse(link);
    if (!parsed) throw FormatException("Expected zq:// deep link");
    // The time suffix keeps two imports of one link apart.
    ServerValues values = std::move(parsed->server);
    values.name = parsed->name + QLatin1Char(' ') + QString::number(deps_.clock.now().millis());
    ServerRepository& repository = deps_.serverRepository;
    const model::Server server = co_await repository.addNewServer(std::move(values));
    co_await repository.setSelectedServerId(server.id);
    deps_.servers.fetchServers();
    showSnack(texts.imported, AppSnackKind::success);
    // Like a pick from the list: a connect on its way or a running tunnel gives way to the
    // imported server, so the import always ends connected or with a text.
    const bool replace = isStartingConnection_ || deps_.vpn.state() != model::VpnState::disconnected;
    co_await connectToPickedServer(server, false, std::nullopt, replace);
  } catch (const AttemptSuperseded&) {
    // A newer connect or a cancel took over the imported server's: it says what it has to.
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  showSnack(serverLinkFailureText(texts, error), AppSnackKind::error);
}

ScopedTask<void> VpnHomeScreen::showImportDialog() {
  Navigator* navigator = Navigator::of(this);
  if (navigator == nullptr) co_return;
  const ServerLinkTexts& texts = kServerLinkTexts.of(deps_.localization.localizations());
  const std::optional<QString> link = co_await askServerLink(*navigator, ui_, texts, ServerLinkDialogKind::home);
  if (!link) co_return;
  co_await controller_->importServerLink(*link);
}

}  // namespace tovrin
