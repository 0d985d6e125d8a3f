/*
 * Shows a title bar and a progress ring while a URL is passed to an external launcher, then emits
 * popRequested. The constructor builds the widgets and defers the launch, which runs as a task
 * spawned on the screen's lifetime scope. The launch itself is a free coroutine that owns its
 * data, so it needs nothing from the screen once started. Opening, launch, application state
 * changes and disposal are logged with one shared context built by logContext.
 */
#include "widgets/web_view/simple_web_view_screen.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "common/utils/safe_url_summary.h"
#include "widgets/web_view/circular_progress.h"

namespace tovrin {

namespace {

constexpr int kTitlePointSize = 16;
constexpr int kAppBarHeight = 56;

// Not the screen's: the launch is recorded even when the screen goes meanwhile.
QCoro::Task<void> launchAndRecord(UrlLauncher& launcher, QUrl target, Json context) {
  bool launched = false;
  std::exception_ptr failure;
  try {
    launched = co_await launcher.launchExternal(target);
  } catch (...) {
    // Holding the exception here turns a throwing launcher into an error entry and launched =
    // false. If it escaped, launchAfterFirstFrame would not reach its popRequested signal and the
    // loading page would stay.
    failure = std::current_exception();
  }
  if (failure) {
    launched = false;
    AppLogger::error("Simple WebView external fallback launch failed", failure, context);
  }
  context["launched"] = launched;
  AppLogger::info("Simple WebView external fallback launch completed", context);
}

// The return after the switch covers state values that match none of the enumerators, so the
// result is never null.
const char* lifecycleName(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return "resumed";
    case Qt::ApplicationInactive:
      return "inactive";
    case Qt::ApplicationHidden:
      return "hidden";
    case Qt::ApplicationSuspended:
      return "paused";
  }
  return "unknown";
}

}  // namespace

SimpleWebViewScreen::SimpleWebViewScreen(QString url, QString title, QString source, Json logContext,
                                         UrlLauncher& launcher, QWidget* parent)
    : QWidget(parent),
      url_(std::move(url)),
      title_(std::move(title)),
      source_(std::move(source)),
      extraLogContext_(std::move(logContext)),
      launcher_(launcher),
      titleLabel_(new QLabel(this)) {
  setObjectName(QStringLiteral("simple_web_view_screen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* appBar = new QWidget(this);
  appBar->setFixedHeight(kAppBarHeight);
  auto* barLayout = new QHBoxLayout(appBar);
  QFont titleFont = titleLabel_->font();
  titleFont.setPointSize(kTitlePointSize);
  titleFont.setWeight(QFont::DemiBold);
  titleLabel_->setFont(titleFont);
  // A title is text, never markup: a page's title must not become rich text or a picture.
  titleLabel_->setTextFormat(Qt::PlainText);
  titleLabel_->setStyleSheet(QStringLiteral("color: white;"));
  titleLabel_->setObjectName(QStringLiteral("simple_web_view_title"));
  // With the Ignored policy the label's text does not count towards the layout's width, so a long
  // title cannot force the window wider; the label takes the room it is given and the title is
  // elided to that.
  titleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  barLayout->addWidget(titleLabel_);
  layout->addWidget(appBar);
  auto* progress = new CircularProgress(this);
  progress->setObjectName(QStringLiteral("simple_web_view_progress"));
  layout->addStretch(1);
  layout->addWidget(progress, 0, Qt::AlignCenter);
  layout->addStretch(1);
  // This gives the label a text before the first resize; resizeEvent fits it again once the real
  // width is known.
  updateTitleElision();

  connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, this, "qGuiApp applicationStateChanged",
                 &SimpleWebViewScreen::onApplicationStateChanged);
  AppLogger::info("Simple WebView screen opened",
                  this->logContext(Json{{"platform", "windows"},
                                        {"embeddedWebView", embeddedWebViewSupported_},
                                        {"url", safeUrlSummary(url_)}}));
  // After the first frame; a screen closed before then launches nothing.
  deferGuarded(this, "deferred simple web view screen",
               [this] { lifetime_.spawn(launchAfterFirstFrame(), "simple web view launch"); });
}

// The members are still alive in the destructor's body, so the closing entry can use the same
// context as the others.
SimpleWebViewScreen::~SimpleWebViewScreen() {
  AppLogger::info("Simple WebView screen disposed",
                  logContext(Json{{"embeddedWebView", embeddedWebViewSupported_},
                                  {"navigationRequests", navigationRequests_},
                                  {"urlChanges", urlChanges_}}));
}

// Later sources overwrite earlier ones: first the screen's source and title, then the caller's
// extra context, then the fields of this entry. A caller's "title" therefore replaces the
// screen's, and a "url" in fields replaces one from the caller.
Json SimpleWebViewScreen::logContext(const Json& fields) const {
  Json context = Json::object();
  context["source"] = source_.toStdString();
  context["title"] = title_.toStdString();
  // Extra context that is not a JSON object, such as null, has no keys to merge and is left out.
  if (extraLogContext_.is_object()) {
    for (const auto& [key, value] : extraLogContext_.items()) {
      context[key] = value;
    }
  }
  for (const auto& [key, value] : fields.items()) {
    context[key] = value;
  }
  return context;
}

// Everything the launch needs is computed from the members before the co_await and moved into
// launchAndRecord by value. Only the launcher is passed by reference, so it must outlive the
// launch, even one that outlasts the screen.
ScopedTask<void> SimpleWebViewScreen::launchAfterFirstFrame() {
  const Json urlSummary = safeUrlSummary(url_);
  AppLogger::info("Simple WebView external fallback launch started",
                  logContext(Json{{"url", urlSummary}, {"mode", "externalApplication"}}));
  Json context = logContext(Json::object());
  context["url"] = urlSummary;
  // Strict mode makes a malformed address an invalid QUrl instead of a silently corrected one. It
  // is still handed to the launcher, whose answer decides what is logged.
  QUrl target(url_, QUrl::StrictMode);
  // A launcher that throws or answers false ends this await normally, so the signal below follows
  // a failed launch as well.
  co_await launchAndRecord(launcher_, std::move(target), std::move(context));
  emit popRequested();
}

// Only logs; a change of state neither starts nor stops the launch.
void SimpleWebViewScreen::onApplicationStateChanged(Qt::ApplicationState state) {
  AppLogger::info("Simple WebView app lifecycle changed",
                  logContext(Json{{"state", lifecycleName(state)},
                                  {"embeddedWebView", embeddedWebViewSupported_},
                                  {"isLoading", isLoading_},
                                  {"navigationRequests", navigationRequests_},
                                  {"urlChanges", urlChanges_}}));
}

void SimpleWebViewScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateTitleElision();
}

// Elides from the full title_ each time, not from the label's current text, so characters come
// back when the window widens. The tooltip keeps the whole title.
void SimpleWebViewScreen::updateTitleElision() {
  const int width = std::max(0, titleLabel_->width());
  // Without any width there is nothing to fit to, so the full title is set until the next resize.
  titleLabel_->setText(width > 0 ? titleLabel_->fontMetrics().elidedText(title_, Qt::ElideRight, width) : title_);
  titleLabel_->setToolTip(title_);
}

}  // namespace tovrin
