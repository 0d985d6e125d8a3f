/*
 * Gathers details for a support request, puts them into a chat link and opens that link.
 * openSupportChat starts loadSupportContext, resolves the base link with resolveSupportBaseUrl
 * meanwhile, then joins the two through SupportLinkBuilder and launches the result. A profile,
 * access or package lookup that times out or throws does not stop the chat, whereas a base that is
 * no valid link ends the call with SupportLinkInvalid.
 */
#include "feature/support/support_chat.h"

#include "common/async/task.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"

#include <QLocale>
#include <QUrl>

namespace tovrin {

namespace {

// The support chat is a web page or the messenger's own link; anything else could start
// another handler here.
const QStringList kOpenedSchemes = {QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("tg")};
constexpr std::int64_t kLifetimeDays = 36'500;

[[noreturn]] void throwInvalid(const char* what) { throw SupportLinkInvalid(what); }

// "ru_RU.UTF-8" becomes "ru_RU"; a name without a dot is returned whole.
QString localeBeforeDot(const QString& name) {
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  return dot >= 0 ? name.left(dot) : name;
}

std::optional<QString> configuredChat(const std::optional<RemoteConfigData>& config) {
  if (!config || !config->subscriptionCancelUrl) return std::nullopt;
  return text::trim(*config->subscriptionCancelUrl);
}

}  // namespace

// Holds `sources` by reference across its awaits, so the caller must keep them alive until it
// finishes. The three timed lookups run one after another, so their limits add up to three times
// kPartTimeout.
QCoro::Task<SupportContext> loadSupportContext(const SupportChatSources& sources) {
  using std::chrono::duration_cast;
  const auto limit = duration_cast<std::chrono::microseconds>(SupportChatSources::kPartTimeout);
  SupportContext context;
  if (sources.vpnState) {
    if (const std::optional<model::VpnState> state = sources.vpnState()) context.vpn = supportVpnStateName(*state);
  }
  if (sources.cachedProfile) {
    try {
      const AuthProfile profile = co_await withTimeout(sources.cachedProfile(), limit, sources.timers);
      context.accountId = profile.id;
      context.name = profile.displayName;
      context.contact = profile.socialUsername ? profile.socialUsername : profile.telegramUsername;
      context.auth = profile.authProvider;
    } catch (...) {
      // A slow or unreadable profile leaves its four fields empty.
    }
  }
  context.subscription = QStringLiteral("none");
  if (sources.cachedAccess) {
    try {
      const std::optional<MobileAccess> access = co_await withTimeout(sources.cachedAccess(), limit, sources.timers);
      if (access) {
        const Instant now = sources.clock.now();
        // A missing duration counts as 0 days. An active status with at least 36,500 days counts
        // as lifetime and so as active below, even when isActive(now) is false.
        context.lifetime = access->durationDays.value_or(0) >= kLifetimeDays && access->status == u"active";
        if (access->isActive(now) || context.lifetime) {
          context.subscription = QStringLiteral("active");
        } else if (access->hasAccessHistory()) {
          context.subscription = QStringLiteral("inactive");
        }
        context.startsAt = access->startsAt;
        context.endsAt = access->endsAt;
        context.plan = access->planName;
        context.source = access->source;
      }
    } catch (...) {
      // The failure may come after these two were set, so both are put back.
      context.subscription = QStringLiteral("none");
      context.lifetime = false;
    }
  }
  if (sources.packageInfo) {
    try {
      const DiagnosticPackageInfo info = co_await withTimeout(sources.packageInfo(), limit, sources.timers);
      context.appVersion = info.version;
      context.build = info.build;
    } catch (...) {
      // Version and build stay empty.
    }
  }
  if (const std::optional<SupportRecentReport> report =
          sources.memory ? sources.memory->recentReport() : std::nullopt) {
    context.reportId = report->id;
    context.reportAt = report->at;
  }
  context.locale = localeBeforeDot(sources.localeName ? sources.localeName() : QLocale::system().name());
  if (sources.networkType) context.network = sources.networkType();
  context.platform = QStringLiteral("windows");
  co_return context;
}

QCoro::Task<QString> resolveSupportBaseUrl(const SupportChatSources& sources) {
  std::optional<QString> value;
  if (sources.remoteConfig) {
    std::shared_ptr<RemoteConfigService> config = sources.remoteConfig;
    bool fetched = false;
    try {
      value = configuredChat(co_await config->fetchConfig());
      fetched = true;
    } catch (...) {
      fetched = false;
    }
    // Done outside the handler because co_await is not allowed in a catch block. The cache is
    // asked only when the fetch threw: a fetched config without a link leads to the default base
    // instead.
    if (!fetched) value = configuredChat(co_await config->fetchCachedConfig());
  }
  const QString base = value && !value->isEmpty() ? *value : sources.defaultBaseUrl;
  // A string such as "help/chat" parses as a relative reference with no scheme and is refused
  // here; which schemes may open is decided later, in openSupportChat.
  const QUrl url(base, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) throwInvalid("support chat link is not a link");
  co_return base;
}

QCoro::Task<SupportChatOpening> openSupportChat(std::shared_ptr<const SupportChatSources> sources) {
  // The context and the base link load side by side.
  Future<SupportContext> context = toFuture(loadSupportContext(*sources));
  // The context load holds `sources` by reference: it is awaited before any failure leaves.
  QString base;
  std::exception_ptr baseError;
  try {
    base = co_await resolveSupportBaseUrl(*sources);
  } catch (...) {
    baseError = std::current_exception();
  }
  SupportContext loaded;
  try {
    loaded = co_await context;
  } catch (...) {
    // When both loads fail, the base link's error is the one that leaves.
    if (!baseError) throw;
  }
  if (baseError) std::rethrow_exception(baseError);
  const QUrl link(SupportLinkBuilder::build(base, loaded));
  try {
    ExternalUrlPolicy::check(link, kOpenedSchemes);
  } catch (const UrlLaunchRefused&) {
    co_return SupportChatOpening{};
  }
  bool opened = false;
  try {
    opened = co_await sources->launcher.launchAllowing(link, kOpenedSchemes);
  } catch (...) {
    // A launch that throws still returns the link, with opened false; a link refused by the policy
    // above returns a default SupportChatOpening instead.
    AppLogger::warning("Support chat not opened");
  }
  co_return SupportChatOpening{link, opened};
}

}  // namespace tovrin
