/*
 * Builds three consent rows, each a check box beside a statement that may hold a document link,
 * and reports the user's decision. A toggled box runs refresh(), which enables the continue button
 * only when all three are ticked. Clicks on a tile or its statement pass through eventFilter(),
 * which toggles the box or leaves a link click to the label; link clicks lead through
 * openDocument() to a coroutine owned by the sheet. The buttons and keys that end the sheet go
 * through close(), which pops it with a bool.
 */
#include "feature/login/widgets/login_legal_consent_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <any>

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "common/utils/url_launcher.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

namespace tovrin {
namespace {

constexpr int kCompactWidth = 360;
constexpr double kMaxHeightShare = 0.88;

// Both strings are escaped because the label renders rich text. The href "doc" is only a marker:
// the linkActivated handler ignores it and opens the document it captured. Without an address
// there is no anchor, so a click on the words toggles the box like the rest of the statement.
QString statementHtml(const QString& prefix, const LoginLegalDocumentLink& link) {
  const QString text = link.linkText.toHtmlEscaped();
  if (!link.address) return prefix.toHtmlEscaped() + QStringLiteral("<b>") + text + QStringLiteral("</b>");
  return prefix.toHtmlEscaped() +
         QStringLiteral("<a href=\"doc\" style=\"color:#38BDF8; text-decoration: underline;\"><b>") + text +
         QStringLiteral("</b></a>");
}

}  // namespace

LoginLegalConsentSheet::LoginLegalConsentSheet(bool russian, LoginLegalDocuments documents, UrlLauncher& launcher,
                                               QWidget* parent)
    : QWidget(parent),
      texts_(russian ? kConsentTexts.ru : kConsentTexts.en),
      documents_(std::move(documents)),
      launcher_(launcher) {
  setObjectName(QStringLiteral("login_legal_consent_sheet"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(12);

  auto* header = new QHBoxLayout;
  auto* shield = new QLabel(QStringLiteral("shield"), this);
  shield->setObjectName(QStringLiteral("consent_icon"));
  shield->setFixedSize(48, 48);
  shield->setAlignment(Qt::AlignCenter);
  shield->setStyleSheet(QStringLiteral(
      "font-family: 'Material Icons'; font-size: 26px; color: white; border-radius: 14px;"
      " background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #0EA5E9, stop:1 #38BDF8);"));
  auto* headerTexts = new QVBoxLayout;
  auto* title = new QLabel(texts_.title, this);
  title->setObjectName(QStringLiteral("consent_title"));
  title->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 600;"));
  auto* text = new QLabel(texts_.text, this);
  text->setObjectName(QStringLiteral("consent_text"));
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 13px;"));
  headerTexts->addWidget(title);
  headerTexts->addWidget(text);
  header->addWidget(shield, 0, Qt::AlignTop);
  header->addLayout(headerTexts, 1);
  layout->addLayout(header);

  // The position in this array is also the index into boxes_, statements_ and overLink_, and
  // documentOf() repeats the order; change them together with kNames.
  const std::array<std::pair<QString, const LoginLegalDocumentLink*>, 3> rows{
      std::pair{texts_.reviewedPrefix, &documents_.privacyPolicy},
      std::pair{texts_.consentPrefix, &documents_.personalDataConsent},
      std::pair{texts_.acceptPrefix, &documents_.userAgreement}};
  static const std::array<const char*, 3> kNames{"consent_privacy", "consent_personal_data", "consent_agreement"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto* tile = new QWidget(this);
    tile->setObjectName(QString::fromLatin1(kNames[i]) + QStringLiteral("_tile"));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(10, 8, 10, 8);
    auto* box = new QCheckBox(tile);
    box->setObjectName(QString::fromLatin1(kNames[i]));
    box->setAccessibleName(rows[i].first + rows[i].second->linkText);
    auto* statement = new QLabel(statementHtml(rows[i].first, *rows[i].second), tile);
    statement->setObjectName(QString::fromLatin1(kNames[i]) + QStringLiteral("_text"));
    statement->setWordWrap(true);
    statement->setTextFormat(Qt::RichText);
    statement->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    // rows ends with the constructor, but this pointer leads into documents_, which lives as long
    // as the sheet, so the lambda may keep it.
    const LoginLegalDocumentLink* link = rows[i].second;
    connectGuarded(statement, &QLabel::linkActivated, this, "statement linkActivated",
                   [this, link] { openDocument(*link); });
    if (link->address) statement->setCursor(Qt::PointingHandCursor);
    row->addWidget(box, 0, Qt::AlignTop);
    row->addWidget(statement, 1);
    // A tap on the statement (outside its link) toggles the box.
    statement->installEventFilter(this);
    tile->installEventFilter(this);
    // The mouse event does not say whether it hit a link, so the hover state is kept here for
    // eventFilter(). An empty href means that the pointer has left the link.
    connectGuarded(statement, &QLabel::linkHovered, this, "statement linkHovered",
                   [this, i](const QString& href) { overLink_[i] = !href.isEmpty(); });
    connectGuarded(box, &QCheckBox::toggled, this, "QCheckBox toggled", [this] { refresh(); });
    boxes_[i] = box;
    statements_[i] = statement;
    layout->addWidget(tile);
  }

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  cancel_ = new QPushButton(texts_.cancel, this);
  cancel_->setObjectName(QStringLiteral("consent_cancel"));
  cancel_->setProperty("variant", QStringLiteral("text"));
  cancel_->setAccessibleName(texts_.cancel);
  continue_ = new QPushButton(texts_.continueLabel, this);
  continue_->setObjectName(QStringLiteral("consent_continue"));
  continue_->setProperty("variant", QStringLiteral("filled"));
  continue_->setAccessibleName(texts_.continueLabel);
  actions->addWidget(cancel_);
  actions->addWidget(continue_);
  layout->addLayout(actions);
  connectGuarded(cancel_, &QPushButton::clicked, this, "cancel clicked", [this] { close(false); });
  connectGuarded(continue_, &QPushButton::clicked, this, "continue clicked", [this] {
    if (allChecked()) close(true);
  });
  setTabOrder(boxes_[0], boxes_[1]);
  setTabOrder(boxes_[1], boxes_[2]);
  setTabOrder(boxes_[2], cancel_);
  setTabOrder(cancel_, continue_);
  // Sets the initial disabled state. It must come after continue_ and the boxes are assigned,
  // since refresh() dereferences them.
  refresh();
}

bool LoginLegalConsentSheet::allChecked() const {
  for (auto* box : boxes_) {
    if (!box->isChecked()) return false;
  }
  return true;
}

void LoginLegalConsentSheet::refresh() {
  continue_->setEnabled(allChecked());
  // The object name in the selector, for example "QWidget#consent_privacy_tile", keeps the border
  // on the tile itself; a bare QWidget rule would also reach the box and the label inside.
  for (auto* box : boxes_) {
    box->parentWidget()->setStyleSheet(box->isChecked() ? QStringLiteral("QWidget#%1 { border: 1px solid #38BDF8; border-radius: 12px; }")
                                                              .arg(box->parentWidget()->objectName())
                                                        : QString());
  }
}

void LoginLegalConsentSheet::close(bool accepted) {
  // Without a Navigator the call does nothing and the sheet stays.
  if (auto* nav = Navigator::of(this)) nav->popFrom(this, std::any(accepted));
}

void LoginLegalConsentSheet::openDocument(const LoginLegalDocumentLink& link) {
  if (!link.address) {
    if (auto* nav = Navigator::of(this)) nav->messenger().showErrorSnackBar(texts_.noAddress);
    return;
  }
  lifetime_.spawn(launchDocument(*link.address), "legal document launch");
}

// The URL is taken by value so that the coroutine frame owns it across the suspension. A
// std::exception and a plain false from the launcher both leave opened false and end in the same
// error snack bar.
ScopedTask<void> LoginLegalConsentSheet::launchDocument(QUrl url) {
  bool opened = false;
  try {
    // Documents open over https, or http where the configuration gives it.
    ExternalUrlPolicy::check(url);
    opened = co_await launcher_.launchExternal(url);
  } catch (const std::exception& e) {
    AppLogger::warning("Legal document could not be opened", {{"error", e.what()}});
  }
  if (opened) co_return;
  if (auto* nav = Navigator::of(this)) nav->messenger().showErrorSnackBar(texts_.openFailed);
}

// Acts on the release of the left button over a tile or its statement. Returning false for a link
// click lets the label process it and emit linkActivated; returning true consumes the release once
// the row has been handled. The boxes carry no filter and handle their own clicks.
bool LoginLegalConsentSheet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
      const bool onStatement = watched == statements_[i];
      if (!onStatement && watched != boxes_[i]->parentWidget()) continue;
      // The link opens its document instead of toggling.
      if (onStatement && overLink_[i] && documentOf(i).address) return false;
      if (boxes_[i]->isEnabled()) boxes_[i]->toggle();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

const LoginLegalDocumentLink& LoginLegalConsentSheet::documentOf(std::size_t index) const {
  if (index == 0) return documents_.privacyPolicy;
  if (index == 1) return documents_.personalDataConsent;
  return documents_.userAgreement;
}

void LoginLegalConsentSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close(false);
    return;
  }
  // Enter does not pass through the continue button and its disabled state, so the ticks are
  // tested here; with one missing, the key goes to the base class.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && allChecked()) {
    close(true);
    return;
  }
  QWidget::keyPressEvent(event);
}

void LoginLegalConsentSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = width() < kCompactWidth;
  // A width of 359 gets the tighter spacing, 360 the normal one. The height limit follows the
  // window: at 800 pixels the sheet may grow to 704.
  layout()->setSpacing(compact ? 8 : 12);
  if (auto* top = window()) setMaximumHeight(static_cast<int>(top->height() * kMaxHeightShare));
}

}  // namespace tovrin
