/*
 * Shows the page that the route controller decides on and swaps it when the decision changes.
 * RootScreen starts with a loading page, connects to the controller, and starts the route decision
 * in a deferred call. Each recordChanged runs showRecord, which either passes new values to the
 * login or home screen already there or builds another page and replaces the old one.
 * ForceUpdateView is the page for a forced update; its button opens the store address in an
 * external program and is blocked while that is under way.
 */
#include "feature/root/root_screen.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/l10n/localized_texts.h"
#include "common/theme/app_icons.h"
#include "common/theme/brand_palette.h"
#include "common/theme/dark_theme.h"
#include "common/theme/theme_style_sheet.h"
#include "widgets/navigator.h"
#include "widgets/smooth_appear.h"
#include "widgets/first_paint.h"
#include "widgets/snack_bar.h"
#include "di/app_services.h"
#include "widgets/web_view/circular_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tovrin {
namespace {

constexpr std::chrono::milliseconds kAppearDuration{700};
constexpr char32_t kUpdateGlyph = 0xE62A;    // system_update
constexpr char32_t kDownloadGlyph = 0xE2C4;  // file_download

struct ForceUpdateTexts {
  QString title;
  QString bodyBefore;
  QString bodyAfter;
  QString button;
};
const LocalizedTexts<ForceUpdateTexts> kForceUpdateTexts{
    .en = {QStringLiteral("Update required"), QStringLiteral("Your app version is outdated. Install "),
           QStringLiteral(" to continue."), QStringLiteral("Update now")},
    .ru = {QStringLiteral("Требуется обновление"), QStringLiteral("Текущая версия устарела. Установите "),
           QStringLiteral(", чтобы продолжить работу."), QStringLiteral("Обновить")}};

// The code point is a single value without a terminator, so its length of 1 must be passed.
// HexArgb keeps the alpha of the colour in the style sheet.
QLabel* glyphLabel(char32_t codepoint, int size, QColor color, QWidget* parent) {
  auto* label = new QLabel(QString::fromUcs4(&codepoint, 1), parent);
  label->setStyleSheet(theme_style_sheet::iconFontCss(size) +
                       QStringLiteral(" color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// Made without a parent; the layout it is added to gives it one.
QWidget* loadingPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("root-loading"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(coloredProgress(BrandPalette::primary(), page), 0, Qt::AlignCenter);
  return page;
}

}  // namespace

// Changes one role in a copy of the widget's own palette, so its other colours stay as they were.
CircularProgress* coloredProgress(QColor color, QWidget* parent) {
  auto* progress = new CircularProgress(parent);
  QPalette palette = progress->palette();
  palette.setColor(QPalette::Highlight, color);
  progress->setPalette(palette);
  return progress;
}

// The texts are picked once, for the language at the time of building. The store addresses are
// kept as given and resolved on a click, in openStore.
ForceUpdateView::ForceUpdateView(const UiContext& ui, bool russian, QString latestVersion, QString iosStoreUrl,
                                 QString androidStoreUrl, AppUpdateUrlUtils& updateUrls, UrlLauncher& launcher,
                                 QWidget* parent)
    : QWidget(parent),
      iosStoreUrl_(std::move(iosStoreUrl)),
      androidStoreUrl_(std::move(androidStoreUrl)),
      updateUrls_(updateUrls),
      launcher_(launcher) {
  setObjectName(QStringLiteral("force-update"));
  const ForceUpdateTexts& texts = russian ? kForceUpdateTexts.ru : kForceUpdateTexts.en;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addStretch();
  layout->addWidget(glyphLabel(kUpdateGlyph, 64, BrandPalette::primary(), this));
  auto* title = new QLabel(texts.title, this);
  title->setObjectName(QStringLiteral("force-update-title"));
  title->setAlignment(Qt::AlignCenter);
  QFont titleFont = title->font();
  titleFont.setPixelSize(22);
  titleFont.setBold(true);
  title->setFont(titleFont);
  layout->addWidget(title);
  auto* body = new QLabel(texts.bodyBefore + latestVersion + texts.bodyAfter, this);
  body->setObjectName(QStringLiteral("force-update-text"));
  body->setTextFormat(Qt::PlainText);  // the version is the backend's
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignCenter);
  layout->addWidget(body);
  layout->addSpacing(24);

  button_ = new QPushButton(texts.button, this);
  button_->setObjectName(QStringLiteral("force-update-button"));
  button_->setProperty("variant", QStringLiteral("gradient"));
  button_->setAccessibleName(texts.button);
  button_->setDefault(true);
  // A layout on the button itself puts the glyph and the progress ring at its left edge, while the
  // button draws its own text. refresh shows one of the two at a time. The glyph has to be added
  // first, as refresh looks it up by position.
  auto* buttonRow = new QHBoxLayout(button_);
  buttonRow->setContentsMargins(12, 0, 12, 0);
  buttonRow->addWidget(glyphLabel(kDownloadGlyph, 20, Qt::white, button_), 0, Qt::AlignLeft | Qt::AlignVCenter);
  buttonProgress_ = coloredProgress(Qt::white, button_);
  buttonProgress_->setFixedSize(16, 16);
  buttonRow->addWidget(buttonProgress_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  buttonRow->addStretch();
  layout->addWidget(button_, 0, Qt::AlignHCenter);
  layout->addStretch();
  connectGuarded(button_, &QPushButton::clicked, this, "forced update store",
                 [this] { lifetime_.spawn(openStore(), "force update open"); });
  // Brings the button to its idle state, with the ring hidden and the glyph visible.
  refresh();
  (void)ui;
}

// Keeps the button at half the width of the page, rounded down: 801 pixels give 400.
void ForceUpdateView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  button_->setFixedWidth(width() / 2);
}

void ForceUpdateView::refresh() {
  button_->setEnabled(!opening_);
  buttonProgress_->setVisible(opening_);
  // Takes the first label under the button, which is the download glyph. value(0) gives null when
  // there is no label, so the button must keep at least one.
  button_->findChildren<QLabel*>().value(0)->setVisible(!opening_);
}

// opening_ turns away a second click while the first is being handled. A refused address and a
// failed launch both come out at the reset below, so the button is usable again afterwards.
ScopedTask<void> ForceUpdateView::openStore() {
  if (opening_) co_return;
  opening_ = true;
  refresh();
  // StrictMode makes a malformed address invalid instead of repairing it. An address with the
  // scheme http or without a host is dropped without a message.
  const QUrl url(updateUrls_.resolve(androidStoreUrl_, iosStoreUrl_), QUrl::StrictMode);
  // The address comes from the backend: only a web page over https is opened.
  if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) {
    try {
      co_await launcher_.launchExternal(url);
    } catch (...) {
      // Nothing opened; the button is there to try again.
    }
  }
  opening_ = false;
  refresh();
}

RootScreen::RootScreen(ScreenContext& context, const ScreenRegistry& screens, RootRouteSources& sources,
                       std::shared_ptr<RemoteConfigService> config, AppUpdateUrlUtils& updateUrls, QString appVersion,
                       QWidget* parent)
    : QWidget(parent), context_(context), screens_(screens), updateUrls_(updateUrls) {
  setObjectName(QStringLiteral("root-screen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  content_ = loadingPage();
  layout->addWidget(content_);
  // The lambda holds a plain pointer and asks for the language on each call, so a language
  // switched later is taken into account.
  LocalizationScope* localization = &context_.localization;
  controller_ = std::make_unique<RootRouteController>(std::move(config), sources, std::move(appVersion),
                                                      context_.services.timers(),
                                                      [localization] { return localization->localizations().isRussian(); });
  // Connected before the route decision is started below, so the first record cannot be missed.
  connectGuarded(controller_.get(), &RootRouteController::recordChanged, this, "controller recordChanged",
                 &RootScreen::showRecord);
  Navigator* navigator = &context_.navigator;
  connectGuarded(
      controller_.get(), &RootRouteController::snackRequested, this, "controller snackRequested",
      [navigator](AppSnackKind kind, const QString& text) { navigator->messenger().showInfoSnackBar(text, kind); });
  // After the first frame, as the route decision is not part of building the screen.
  deferGuarded(this, "deferred root screen", [this] { spawnGuarded(controller_->resolveRoute(), "root route"); });
}

RootScreen::~RootScreen() = default;

bool RootScreen::russian() const { return context_.localization.localizations().isRussian(); }

namespace {

// Used both to build the login screen and to update it, so a value added here reaches both paths.
// The retry callback is how the login screen asks the controller to read the configuration again.
LoginScreenArgs loginArgs(const RootRouteRecord& r, RootRouteController& controller) {
  LoginScreenArgs args;
  args.softUpdateVersion = r.softUpdateVersion;
  args.iosStoreUrl = r.iosStoreUrl;
  args.androidStoreUrl = r.androidStoreUrl;
  args.loginTitle = r.loginTitle;
  args.loginSubtitle = r.loginSubtitle;
  args.legalFiles = r.legalFiles;
  args.telegramLoginEnabled = r.telegramLoginEnabled;
  args.googleLoginEnabled = r.googleLoginEnabled;
  args.appleLoginEnabled = r.appleLoginEnabled;
  args.emailLoginEnabled = r.emailLoginEnabled;
  args.serviceUnreachable = r.serviceUnreachable;
  // The controller lives with the root screen, above every login screen it shows.
  RootRouteController* c = &controller;
  args.retryConfiguration = [c]() -> QCoro::Task<void> { return c->retryConfiguration(); };
  return args;
}

HomeScreenArgs homeArgs(const RootRouteRecord& r, ScreenContext& context) {
  return HomeScreenArgs{false, r.softUpdateVersion, r.iosStoreUrl, r.androidStoreUrl, r.whatsNewUrl,
                        &context.services.pingService()};
}

// Login and home share the route main and differ by openHome, which has no effect on the other
// routes.
RootScreen::Shown shownKind(const RootRouteRecord& r) {
  if (r.route == RootRouteState::forceUpdate) return RootScreen::Shown::forceUpdate;
  if (r.route == RootRouteState::main) return r.openHome ? RootScreen::Shown::home : RootScreen::Shown::login;
  return RootScreen::Shown::loading;
}

}  // namespace

// Runs on each recordChanged. The kind of page decides between updating in place and replacing,
// and shownRecord_ is what the next record is compared with.
void RootScreen::showRecord() {
  const RootRouteRecord& r = controller_->record();
  // The comparison covers every field, so a record published again with equal values changes
  // nothing on screen.
  if (shownRecord_ && *shownRecord_ == r) return;
  shownRecord_ = r;
  const Shown kind = shownKind(r);
  // A later refresh that keeps the same screen gives it the new values: rebuilding it would drop
  // what the user is doing there (a sign-in on the wire, a typed address).
  if (kind == shown_ && kind != Shown::forceUpdate) {
    // The update callbacks are optional: without one the screen stays up with its earlier values.
    if (kind == Shown::login && screen_ && screens_.updateLogin) screens_.updateLogin(screen_, loginArgs(r, *controller_));
    if (kind == Shown::home && screen_ && screens_.updateHome) screens_.updateHome(screen_, homeArgs(r, context_));
    return;
  }
  // next is the widget that goes into the layout, while screen is the login or home screen inside
  // it, kept for later updates. The forced update page has no such screen and leaves it null.
  QWidget* next = nullptr;
  QWidget* screen = nullptr;
  if (kind == Shown::forceUpdate) {
    // This page has no way to take new values, so a changed record, such as a newer version
    // number, builds it again.
    next = new ForceUpdateView(context_.ui, russian(), r.forcedUpdateVersion, r.iosStoreUrl, r.androidStoreUrl,
                               updateUrls_, context_.services.urlLauncher());
  } else if (kind == Shown::home || kind == Shown::login) {
    // The screen is built inside its final parents: moving a finished screen there would
    // restyle all of it once more.
    auto* appear = new SmoothAppear(context_.ui, nullptr, std::chrono::milliseconds(0), kAppearDuration, this);
    appear->setObjectName(r.openHome ? QStringLiteral("root-home") : QStringLiteral("root-login"));
    if (kind == Shown::home) {
      screen = screens_.home(context_, homeArgs(r, context_), appear);
    } else {
      screen = screens_.login(context_, loginArgs(r, *controller_), appear);
    }
    appear->setChild(screen);
    next = appear;
  }
  if (next == nullptr) return;
  // Set together, so that a later update of the same kind reaches the screen built here and not
  // the one being replaced.
  shown_ = kind;
  screen_ = screen;
  // replaceWidget hands back the old layout item, which the caller has to delete; the widget it
  // held is not deleted with it.
  delete layout()->replaceWidget(content_, next);
  // Deleted later, not at once: a retry started by the login screen can lead here while code of
  // that screen is still running.
  if (content_) content_->deleteLater();
  content_ = next;
  // exchange returns the old flag, so the watch is set for the first page built here and not for
  // later ones. The loading page does not count, as the constructor adds it without passing
  // through this method.
  if (!std::exchange(pageWatched_, true)) afterFirstPaint(next, [this] { emit firstPageDrawn(); });
}

}  // namespace tovrin
