#pragma once

#include "common/theme/app_snack_style.h"
#include "data/model/server.h"
#include "data/model/vpn_state.h"
#include "feature/reviewer/reviewer_texts.h"
#include "feature/vpn_home/services/quillon_deep_link_parser.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class LocalizationScope;
class ServerEndpointAddressResolver;
class SettingsRepository;
class VpnScope;

struct ReviewerDeps {
  VpnScope& vpn;
  SettingsRepository& settings;
  ServerEndpointAddressResolver& endpointAddresses;
  const LocalizationScope& localization;
};

// One configuration imported from a link, kept in memory only.
struct ReviewerEntry {
  // The link as entered; it carries the password, so it is never shown or logged.
  QString rawDeepLink;
  model::Server server;
};

// The reviewer's list of imported configurations and the one VPN connection among them. Stores
// nothing: the list goes with the controller, and a running connection stays up.
//
// `busy` guards toggle and removal: exactly one of them runs at a time, and it is cleared at the
// end of each, failure included, unless the controller went meanwhile.
class ReviewerController final : public QObject {
  Q_OBJECT
 public:
  explicit ReviewerController(ReviewerDeps deps, QObject* parent = nullptr);
  ~ReviewerController() override;

  const QList<ReviewerEntry>& entries() const { return entries_; }
  bool busy() const { return busy_; }
  std::optional<int> activeIndex() const { return activeIndex_; }
  // The entry at `index` is the one connected (or connecting) now.
  bool isActive(int index) const;
  model::VpnState vpnState() const;
  LifetimeScope& lifetimeScope() { return lifetime_; }

  // Adds the configuration of a trimmed, non-empty link; a bad one shows a snack bar.
  void addLink(const QString& link);
#ifndef Q_MOC_RUN
  ScopedTask<void> toggleConnectionFor(int index);
  ScopedTask<void> removeConnectionAt(int index);
#endif

  QString cardStatus(int index, model::VpnState state) const;
  QString statusByState(model::VpnState state) const;

  // The in-memory server of a parsed link; ids are negative and never repeat within one list.
  static model::Server reviewerServer(std::int64_t id, const vpn_home::ParsedEndpointConfig& parsed);

 signals:
  void changed();
  void snackRequested(QString text, AppSnackKind kind);

 private:
  const ReviewerTexts& texts() const;
  void setBusy(bool busy);
  void showFailure(const std::exception_ptr& error);

  ReviewerDeps deps_;
  vpn_home::QuillonDeepLinkParser parser_;
  QList<ReviewerEntry> entries_;
  bool busy_ = false;
  std::optional<int> activeIndex_;
  // Counts every entry ever added, so a removal never lets two entries share an id (and thus a
  // connection key).
  std::int64_t addedCount_ = 0;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
