#pragma once

#include "widgets/ui_context.h"

#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

class QLabel;
class QVBoxLayout;

namespace tovrin {

class LinkCopyPanel;
class LocalizationScope;
class RemoteConfigService;
class UrlLauncher;

// One document of the configuration's file list.
struct InfoLink {
  QString title;
  QString url;
};

struct InfoLinksDeps {
  const LocalizationScope& localization;
  UrlLauncher& launcher;
  // The process's remote-configuration service; null: the documents cannot load.
  std::shared_ptr<RemoteConfigService> remoteConfig;
  QString appVersion;
  QString buildNumber;
  // Opens the support page; may be empty.
  std::function<void()> openSupport;
};

// "Information": the application's header, the documents the configuration names (fetched
// fresh on each opening) and the support row.
class InfoLinksScreen final : public QWidget {
  Q_OBJECT
 public:
  enum class Phase { loading, loaded, failed };

  InfoLinksScreen(const UiContext& ui, InfoLinksDeps deps, QWidget* parent = nullptr);

  Phase phase() const { return phase_; }
  const std::vector<InfoLink>& links() const { return links_; }
  void retry();
  // Shown when a document could not be opened: why, and its address to copy when it has one.
  LinkCopyPanel* linkPanel() const { return linkPanel_; }
  // The address a link opens, or none for one that must not be opened (not a web address).
  static std::optional<QUrl> openableUrl(const QString& url);
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
#ifndef Q_MOC_RUN
  // A retry supersedes `attempt`.
  ScopedTask<void> fetch(Attempt attempt);
  ScopedTask<void> openLink(InfoLink link);
#endif
  void refresh();

  const UiContext& ui_;
  InfoLinksDeps deps_;
  Phase phase_ = Phase::loading;
  std::vector<InfoLink> links_;
  QVBoxLayout* menu_;
  QWidget* message_;
  QLabel* messageText_;
  QWidget* retry_;
  LinkCopyPanel* linkPanel_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
