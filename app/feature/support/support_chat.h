#pragma once

#include "common/time/clock.h"
#include "common/utils/url_launcher.h"
#include "data/model/vpn_state.h"
#include "data/repository/auth_models.h"
#include "data/repository/mobile_access.h"
#include "data/services/diagnostics/diagnostic_report_service.h"
#include "data/services/remote_config/remote_config_service.h"
#include "data/services/support/support_link_builder.h"
#include "data/services/support/support_report_memory.h"
#include "feature/support/support_chat_opening.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tovrin {

// The service's support bot in Telegram; used when the remote configuration names no chat.
inline constexpr char kDefaultSupportChatUrl[] = "https://t.me/TovrinSupportBot";

// A configured chat address that is not a link.
class SupportLinkInvalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the support chat link takes its facts from. Empty functions leave their part empty.
struct SupportChatSources {
  static constexpr std::chrono::seconds kPartTimeout{2};

  std::function<QCoro::Task<AuthProfile>()> cachedProfile;
  std::function<QCoro::Task<std::optional<MobileAccess>>()> cachedAccess;
  std::function<QCoro::Task<DiagnosticPackageInfo>()> packageInfo;
  // None when there is no VPN scope.
  std::function<std::optional<model::VpnState>()> vpnState;
  std::function<QString()> networkType;
  // The system locale name ("en_US.UTF-8"); empty: the system's.
  std::function<QString()> localeName;
  // The process's remote-configuration service; null: the default chat link.
  std::shared_ptr<RemoteConfigService> remoteConfig;
  std::shared_ptr<const SupportReportMemory> memory;  // null: no recent report
  UrlLauncher& launcher;
  const Clock& clock;
  Timers& timers;
  QString defaultBaseUrl = QString::fromLatin1(kDefaultSupportChatUrl);
};

// What the link carries. Each part is bounded and guarded on its own; only an unreadable
// report memory fails the whole.
QCoro::Task<SupportContext> loadSupportContext(const SupportChatSources& sources);
// The configured chat link ("subscription_cancel_url"), from the service, else the cached
// configuration, else the built-in default. Fails with SupportLinkInvalid on a malformed value.
QCoro::Task<QString> resolveSupportBaseUrl(const SupportChatSources& sources);
// Opens the chat in the system's handler. Only web and Telegram links are opened; anything else
// opens nothing. A launch the system refuses or fails is reported, not thrown, so the page can
// offer the link to copy; a link that cannot be built fails.
QCoro::Task<SupportChatOpening> openSupportChat(std::shared_ptr<const SupportChatSources> sources);

}  // namespace tovrin
