/*
 * Draws a rounded panel that holds a message, a shortened address and a copy button. setUrl stores
 * the address and resets the button. Both setUrl and each resize end in elideAddress, which fits
 * the shown text to the current width. The button copies url_ and not the label's text, so the
 * shortening never reaches the clipboard. The language is fixed at construction and picks one of
 * two sets of texts.
 */
#include "widgets/link_copy_panel.h"

#include "common/async/connect_guarded.h"
#include "common/l10n/localized_texts.h"
#include "widgets/clipboard.h"
#include "widgets/app_haptics.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {
namespace {

struct LinkCopyTexts {
  QString browserFailed;
  QString copy;
  QString copied;
};

const LocalizedTexts<LinkCopyTexts> kLinkCopyTexts{
    .en = {QStringLiteral("The browser could not be opened. Copy the link and open it in your browser."),
           QStringLiteral("Copy link"), QStringLiteral("Link copied")},
    .ru = {QStringLiteral("Не удалось открыть браузер. Скопируйте ссылку и откройте её в браузере."),
           QStringLiteral("Скопировать ссылку"), QStringLiteral("Ссылка скопирована")}};

const LinkCopyTexts& textsFor(bool russian) { return russian ? kLinkCopyTexts.ru : kLinkCopyTexts.en; }

}  // namespace

QString LinkCopyPanel::browserFailedText(bool russian) { return textsFor(russian).browserFailed; }

LinkCopyPanel::LinkCopyPanel(AppHaptics& haptics, bool russian, QWidget* parent)
    : QWidget(parent), haptics_(haptics), russian_(russian) {
  setObjectName(QStringLiteral("link-copy-panel"));
  const LinkCopyTexts& t = textsFor(russian_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);
  message_ = new QLabel(t.browserFailed, this);
  message_->setObjectName(QStringLiteral("link-copy-message"));
  // Plain text keeps tags in a message passed to setMessage from being read as markup.
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setStyleSheet(QStringLiteral("color: #FDE68A; font-size: 14px; background: transparent;"));
  column->addWidget(message_);
  address_ = new QLabel(this);
  address_->setObjectName(QStringLiteral("link-copy-address"));
  address_->setTextFormat(Qt::PlainText);
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  address_->setAlignment(Qt::AlignCenter);
  address_->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 12px; background: transparent;"));
  // Without this the label would claim its text's full width as its minimum, and an address fitted
  // to a wide panel would keep the panel from narrowing again.
  address_->setMinimumWidth(1);
  column->addWidget(address_);
  copy_ = new QPushButton(t.copy, this);
  copy_->setObjectName(QStringLiteral("link-copy-button"));
  copy_->setProperty("variant", QStringLiteral("outlined"));
  copy_->setAccessibleName(t.copy);
  copy_->setCursor(Qt::PointingHandCursor);
  column->addWidget(copy_, 0, Qt::AlignHCenter);
  connectGuarded(copy_, &QPushButton::clicked, this, "copy clicked", [this] {
    // Until the first setUrl the button is not hidden although url_ is empty, and a click then
    // leaves clipboard and caption alone.
    if (url_.isEmpty()) return;
    copyToClipboard(url_.toString(QUrl::FullyEncoded), haptics_);
    const LinkCopyTexts& texts = textsFor(russian_);
    // The caption stays "copied" until the next setUrl, which puts the copy text back even for the
    // same address.
    copy_->setText(texts.copied);
    copy_->setAccessibleName(texts.copied);
  });
}

void LinkCopyPanel::setMessage(const QString& message) { message_->setText(message); }

void LinkCopyPanel::setUrl(const QUrl& url) {
  url_ = url;
  // Without an address there is only the message.
  address_->setVisible(!url_.isEmpty());
  copy_->setVisible(!url_.isEmpty());
  const LinkCopyTexts& t = textsFor(russian_);
  copy_->setText(t.copy);
  copy_->setAccessibleName(t.copy);
  elideAddress();
}

void LinkCopyPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elideAddress();
}

void LinkCopyPanel::elideAddress() {
  const QString full = url_.toString(QUrl::FullyEncoded);
  // The 32 is the layout's left and right margins of 16 each: a 400 px panel leaves 368 px. A 60
  // px panel would leave 28, so the floor of 40 applies.
  const int room = std::max(40, contentsRect().width() - 32);
  address_->setText(QFontMetrics(address_->font()).elidedText(full, Qt::ElideMiddle, room));
  address_->setToolTip(full);
}

void LinkCopyPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0xFB, 0xBF, 0x24, 90), 1));
  p.setBrush(QColor(0xFB, 0xBF, 0x24, 20));
  // A 1 px pen is centred on its path, so the half-pixel inset keeps the border inside the widget:
  // at width 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to 200.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

}  // namespace tovrin
