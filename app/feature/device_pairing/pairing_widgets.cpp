/*
 * Builds the parts the pairing pages share: an icon label, a top bar with a back button, and a
 * snack bar message. The two builders return widgets that belong to the given parent, or to the
 * caller if it is null. The bar knows nothing of navigation and only runs the callback it was
 * given, while the snack bar goes through the navigator's messenger.
 */
#include "feature/device_pairing/pairing_widgets.h"

#include "common/async/connect_guarded.h"
#include "common/theme/app_icons.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "common/theme/theme_style_sheet.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace tovrin {
namespace {

// Leaves 8 pixels above and below the 40-pixel back button.
constexpr int kAppBarHeight = 56;

}  // namespace

QLabel* makeIconLabel(char32_t glyph, int pixelSize, QColor color, QWidget* parent) {
  // The length 1 is required: a single char32_t has no terminating zero to stop at.
  auto* label = new QLabel(QString::fromUcs4(&glyph, 1), parent);
  label->setAlignment(Qt::AlignCenter);
  // color.name() has the form #rrggbb, so alpha is not carried over: half-transparent white
  // becomes #ffffff.
  label->setStyleSheet(QStringLiteral("%1 color: %2; background: transparent;")
                           .arg(theme_style_sheet::iconFontCss(pixelSize), color.name()));
  return label;
}

QWidget* makePairingAppBar(const QString& title, const QString& backLabel, std::function<void()> onBack,
                           QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setFixedHeight(kAppBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 16, 0);
  row->setSpacing(8);
  const IconGlyph back = app_icons::glyph(AppIcon::back);
  auto* button = new QPushButton(back.text(), bar);
  button->setObjectName(QStringLiteral("pairing-back"));
  button->setProperty("variant", QStringLiteral("icon"));
  button->setAccessibleName(backLabel);
  button->setToolTip(backLabel);
  button->setStyleSheet(theme_style_sheet::iconFontCss(22));
  button->setFixedSize(40, 40);
  // With bar as the context object, the connection and the callback stored in it end with the bar.
  // An empty callback is allowed and makes the button do nothing.
  connectGuarded(button, &QPushButton::clicked, bar, "pairing back", [onBack = std::move(onBack)] {
    if (onBack) onBack();
  });
  auto* label = new QLabel(title, bar);
  label->setObjectName(QStringLiteral("pairing-title"));
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 600;"));
  row->addWidget(button);
  row->addWidget(label, 1);
  return bar;
}

void showPairingSnack(Navigator& navigator, const UiContext& ui, const QString& text, AppSnackKind kind,
                      std::chrono::milliseconds duration) {
  SnackBarHost& messenger = navigator.messenger();
  messenger.removeCurrentSnackBar();
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("pairing-snack-text"));
  label->setWordWrap(true);
  // By default a QLabel guesses the format and could read a message containing tags as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
  messenger.showSnackBar(new CustomSnackBar(ui, label, kind, std::nullopt, duration));
}

}  // namespace tovrin
