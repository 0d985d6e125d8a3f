/*
 * Builds the information page: a header with the app's name and version, a menu of documents taken
 * from the remote configuration, and a support row. The constructor creates the fixed widgets,
 * draws the menu once and spawns fetch(), which stores links_ and phase_ and calls refresh()
 * again. refresh() is the one place that turns those two fields into rows and messages, so code
 * that changes them must call it afterwards. A click on a document runs openLink(), which falls
 * back to a panel with the link when no browser opened.
 */
#include "feature/profile/info_links_screen.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "common/utils/url_launcher.h"
#include "data/services/remote_config/remote_config_service.h"
#include "feature/login/widgets/login_legal_documents.h"
#include "feature/profile/profile_cards.h"
#include "feature/profile/profile_controller.h"
#include "feature/profile/profile_texts.h"
#include "widgets/link_copy_panel.h"
#include "widgets/navigator.h"
#include "widgets/skeleton.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

namespace tovrin {

namespace {

// Kept in lower case, because openableUrl() lowers the scheme before looking it up here.
const QStringList kWebSchemes{QStringLiteral("https"), QStringLiteral("http")};

// An empty icon also sets the icon box to zero, so document rows reserve no space for one, while
// the support row gets a box of 32.
ProfileCardButton* menuRow(const QString& icon, const QString& title, const QString& hint, QWidget* parent) {
  ProfileCardButton::Look look;
  look.icon = icon;
  look.accent = QColor(0x7D, 0xD3, 0xFC);
  look.fill = Qt::transparent;
  look.border = Qt::transparent;
  look.iconBox = icon.isEmpty() ? 0 : 32;
  return new ProfileCardButton(look, title, hint, parent);
}

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: #1F2937;"));
  return line;
}

}  // namespace

// Returns the parsed address only if it may be opened, otherwise nullopt. Spaces around it are
// trimmed first, and StrictMode rejects a malformed address instead of repairing it. So
// "terms.html" fails for want of a scheme, a "file:" address fails the scheme list, and an
// "https:" one without a host fails the last test.
std::optional<QUrl> InfoLinksScreen::openableUrl(const QString& url) {
  const QUrl parsed(text::trim(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) return std::nullopt;
  // Documents come from the backend's configuration: only web pages may be opened from them.
  if (!kWebSchemes.contains(parsed.scheme().toLower()) || parsed.host().isEmpty()) return std::nullopt;
  return parsed;
}

InfoLinksScreen::InfoLinksScreen(const UiContext& ui, InfoLinksDeps deps, QWidget* parent)
    : QWidget(parent), ui_(ui), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("info-links-screen"));
  // A QWidget subclass does not paint a style sheet background by itself; without this attribute
  // the colour set below would not show. The id selector in that sheet keeps the colour from
  // spreading to the child widgets.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("QWidget#info-links-screen { background: #020617; }"));
  const InfoLinksTexts& t = kInfoLinksTexts.of(deps_.localization.localizations());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 16, 8);
  auto* back = new QToolButton(this);
  back->setObjectName(QStringLiteral("info-back"));
  back->setText(QStringLiteral("arrow_back"));
  back->setAccessibleName(ui_.closeLabel());
  back->setStyleSheet(QStringLiteral("QToolButton { font-family: 'Material Icons'; font-size: 24px; color: white;"
                                     " border: none; background: transparent; padding: 6px; }"));
  connectGuarded(back, &QToolButton::clicked, this, "back clicked", [this] {
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
  });
  auto* title = new QLabel(t.title, this);
  title->setObjectName(QStringLiteral("info-title"));
  title->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 600;"));
  bar->addWidget(back);
  bar->addWidget(title, 1);
  outer->addLayout(bar);

  // Created without a parent because the scroll area takes ownership in setWidget() below.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 12, 20, 24);
  column->setSpacing(0);

  // Header: icon, name, version, tagline.
  auto* icon = makeIconLabel(QStringLiteral("vpn_lock"), 64, Qt::white, content);
  icon->setObjectName(QStringLiteral("info-app-icon"));
  icon->setFixedSize(128, 128);
  // setStyleSheet() replaces the whole sheet, so the one makeIconLabel() left on the label is put
  // in front of the new rules.
  icon->setStyleSheet(icon->styleSheet() +
                      QStringLiteral("border-radius: 28px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
                                     " stop:0 #38BDF8, stop:1 #6366F1);"));
  column->addWidget(icon, 0, Qt::AlignHCenter);
  column->addSpacing(14);
  auto* name = new QLabel(QStringLiteral("Tovrin VPN"), content);
  name->setStyleSheet(QStringLiteral("color: white; font-size: 24px; font-weight: 700;"));
  column->addWidget(name, 0, Qt::AlignHCenter);
  const QString version = profile::formatAppVersion(deps_.appVersion, deps_.buildNumber);
  // With no version to show, the label is left out altogether, which avoids a lone "v".
  if (!version.isEmpty()) {
    auto* v = new QLabel(QStringLiteral("v") + version, content);
    v->setObjectName(QStringLiteral("info-version"));
    v->setStyleSheet(QStringLiteral("color: #94A3B8;"));
    column->addWidget(v, 0, Qt::AlignHCenter);
  }
  auto* tagline = new QLabel(t.tagline, content);
  tagline->setObjectName(QStringLiteral("info-tagline"));
  tagline->setWordWrap(true);
  tagline->setAlignment(Qt::AlignCenter);
  tagline->setStyleSheet(QStringLiteral("color: #CBD5E1; margin-top: 6px;"));
  column->addWidget(tagline);
  column->addSpacing(28);

  message_ = new QWidget(content);
  message_->setObjectName(QStringLiteral("info-message"));
  auto* messageColumn = new QVBoxLayout(message_);
  messageText_ = new QLabel(message_);
  messageText_->setObjectName(QStringLiteral("info-message-text"));
  messageText_->setAlignment(Qt::AlignCenter);
  messageText_->setWordWrap(true);
  messageText_->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
  messageColumn->addWidget(messageText_);
  auto* retryButton = new QPushButton(QStringLiteral("\u21BB  ") + t.tryAgain, message_);
  retryButton->setObjectName(QStringLiteral("info-retry"));
  // Names the button by its words alone, so that a screen reader is not given the arrow glyph in
  // the visible text.
  retryButton->setAccessibleName(t.tryAgain);
  retryButton->setProperty("variant", QStringLiteral("outlined"));
  connectGuarded(retryButton, &QPushButton::clicked, this, "retryButton clicked", [this] { retry(); });
  retry_ = retryButton;
  messageColumn->addWidget(retryButton, 0, Qt::AlignHCenter);
  column->addWidget(message_);

  auto* card = new QWidget(content);
  card->setObjectName(QStringLiteral("info-menu-card"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("QWidget#info-menu-card { background: rgba(15,23,42,178);"
                                     " border: 1px solid #1F2937; border-radius: 20px; }"));
  menu_ = new QVBoxLayout(card);
  menu_->setContentsMargins(4, 4, 4, 4);
  menu_->setSpacing(0);
  column->addWidget(card);
  column->addSpacing(14);
  linkPanel_ = new LinkCopyPanel(ui_.haptics, deps_.localization.localizations().isRussian(), content);
  linkPanel_->setObjectName(QStringLiteral("info-link-not-opened"));
  linkPanel_->hide();
  column->addWidget(linkPanel_);
  column->addStretch();

  auto* scroll = new QScrollArea(this);
  scroll->setWidget(content);
  // Lets the content follow the width of the viewport, which the word-wrapped labels need, and its
  // height, which gives the stretch at the end of the column something to fill.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } "
                                      "QScrollArea > QWidget > QWidget { background: transparent; }"));
  content->setAttribute(Qt::WA_TranslucentBackground);
  outer->addWidget(new AppGradientBackground(scroll, this), 1);

  // Has to come after menu_, message_, messageText_ and retry_ are created, since refresh() uses
  // them all. It runs before the fetch is spawned so that the page has its rows from the start.
  refresh();
  lifetime_.spawn(fetch(lifetime_.beginAttempt()), "information links");
}

// Starts a new attempt before spawning the fetch, as the constructor does. Setting the phase to
// loading and refreshing hides the message together with this button, so it cannot be pressed
// again until that fetch has ended in failure.
void InfoLinksScreen::retry() {
  const Attempt attempt = lifetime_.beginAttempt();
  phase_ = Phase::loading;
  refresh();
  lifetime_.spawn(fetch(attempt), "information links");
}

// Gathers the links in a local list and touches the page's fields only at the end, followed by a
// single refresh. Until then the page keeps showing the loading state.
ScopedTask<void> InfoLinksScreen::fetch(Attempt /*attempt*/) {
  std::vector<InfoLink> links;
  bool failed = false;
  try {
    // The local shared_ptr keeps the service alive while the coroutine is suspended in
    // fetchConfig(). A missing service is thrown as an error so that it takes the same path as a
    // failed request.
    std::shared_ptr<RemoteConfigService> service = deps_.remoteConfig;
    if (!service) throw std::logic_error("no configuration service");
    const RemoteConfigData config = co_await service->fetchConfig();
    // Read after the await, so the titles use the language in force when the configuration
    // arrives.
    const bool russian = deps_.localization.localizations().isRussian();
    for (const auto& file : config.files) {
      const QString title = text::trim(LoginLegalDocuments::displayTitleForFile(russian, {file.id, file.name, file.url}));
      const QString url = text::trim(file.url);
      // An entry needs both a title and an address after trimming; one whose address is only
      // spaces gets no row. Whether the address may be opened is decided later, on the click, by
      // openableUrl().
      if (!title.isEmpty() && !url.isEmpty()) links.push_back({title, url});
    }
  } catch (...) {
    // When the request itself fails, the list is still empty, so the menu comes down to the
    // support row below the error message.
    failed = true;
    AppLogger::warning("Information links not loaded");
  }
  links_ = std::move(links);
  phase_ = failed ? Phase::failed : Phase::loaded;
  refresh();
}

// The link is taken by value because the coroutine can outlive the row that was clicked: a refresh
// during the launch deletes the row along with its handler.
ScopedTask<void> InfoLinksScreen::openLink(InfoLink link) {
  // Clears the notice of an earlier failure before the new try, so that it is not taken for the
  // result of this click.
  linkPanel_->hide();
  const std::optional<QUrl> url = openableUrl(link.url);
  // Stays false in three cases: the address was refused, the launcher reported failure, or it
  // threw. All three end at the panel below.
  bool opened = false;
  if (url) {
    try {
      opened = co_await deps_.launcher.launchExternal(*url);
    } catch (...) {
      opened = false;
    }
  }
  if (opened) co_return;
  // Records only whether the address passed the check, not the address itself.
  AppLogger::warning("Document link not opened", Json{{"openable", url.has_value()}});
  const bool russian = deps_.localization.localizations().isRussian();
  linkPanel_->setMessage(url ? LinkCopyPanel::browserFailedText(russian)
                             : kInfoLinksTexts.of(deps_.localization.localizations()).linkRefused);
  // A refused address is not passed on: the panel gets an empty QUrl in its place.
  linkPanel_->setUrl(url.value_or(QUrl()));
  linkPanel_->show();
}

void InfoLinksScreen::refresh() {
  const InfoLinksTexts& t = kInfoLinksTexts.of(deps_.localization.localizations());
  // takeAt() hands over the layout item but leaves its widget alive under the card. The widget is
  // hidden at once because deleteLater() acts only when control returns to the event loop, and
  // until then it would show among the new rows. The item is a separate object and is deleted
  // directly.
  while (QLayoutItem* item = menu_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  QWidget* card = menu_->parentWidget();
  const auto addRow = [this, card](QWidget* row) {
    // The divider goes before each row except the first, so none is left at either end. Two
    // documents and the support row give three rows and two dividers, five items in the layout.
    if (menu_->count() > 0) menu_->addWidget(divider(card));
    menu_->addWidget(row);
  };
  if (phase_ == Phase::loading) {
    auto* shimmer = new ShimmerWrapper(ui_, [](AnimationController& a) {
      auto* box = new QWidget;
      auto* l = new QVBoxLayout(box);
      l->setContentsMargins(14, 10, 14, 10);
      l->setSpacing(18);
      for (int w : {150, 120, 170}) l->addWidget(new SkeletonBox(a, w, 15, 4), 0, Qt::AlignLeft);
      return box;
    });
    shimmer->setObjectName(QStringLiteral("info-documents-skeleton"));
    addRow(shimmer);
  } else {
    for (std::size_t i = 0; i < links_.size(); ++i) {
      auto* row = menuRow({}, links_[i].title, {}, card);
      row->setObjectName(QStringLiteral("info-document-%1").arg(i));
      // Copied into the handler, since links_ is replaced by the next fetch and a reference or
      // index into it could go stale.
      const InfoLink link = links_[i];
      connectGuarded(row, &QAbstractButton::clicked, this, "row clicked",
                     [this, link] { lifetime_.spawn(openLink(link), "document link"); });
      addRow(row);
    }
  }
  auto* support = menuRow(QStringLiteral("support_agent"), t.support, t.supportHint, card);
  support->setObjectName(QStringLiteral("info-support-tile"));
  connectGuarded(support, &QAbstractButton::clicked, this, "support clicked", [this] {
    // The callback may be unset, in which case the row is still shown but a click does nothing.
    if (deps_.openSupport) deps_.openSupport();
  });
  addRow(support);

  const bool failed = phase_ == Phase::failed;
  // An empty list counts as "no documents" only once loading has succeeded; during loading neither
  // flag is set and the message stays hidden, whatever text it is given below.
  const bool empty = phase_ == Phase::loaded && links_.empty();
  message_->setVisible(failed || empty);
  messageText_->setText(failed ? t.listFailed : t.noDocuments);
  // Retry is offered only after a failure, not for a list that loaded empty.
  retry_->setVisible(failed);
}

// Esc leaves the page just as the back button does. The key is consumed even when there is no
// Navigator to pop from.
void InfoLinksScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
