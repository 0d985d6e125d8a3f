/*
 * Asks the user whether to accept a device pairing offer and turns the answer into a bool. The
 * sheet shows the screen size and language the offer was matched by, and its two buttons pop it
 * with false or true. The coroutine shows that sheet through the navigator and resumes with the
 * popped value. A sheet closed with no value counts as a refusal, so joining needs an explicit
 * yes.
 */
#include "feature/device_pairing/deferred_pairing_confirmation.h"

#include "common/async/connect_guarded.h"
#include "feature/device_pairing/device_pairing_texts.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin {

QWidget* makeDeferredPairingSheet(const UiContext& ui, bool russian, const DeferredPairingOffer& offer) {
  // Both languages live in one constant table; the reference avoids copying the texts until the
  // button builder needs its own.
  const DeferredPairingTexts& t = russian ? kDeferredPairingTexts.ru : kDeferredPairingTexts.en;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* text = new QLabel(t.text, body);
  text->setObjectName(QStringLiteral("deferred-pairing-text"));
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("color: #CBD5E1; font-size: 14px;"));
  // The language is shown as text, never as markup.
  auto* matched = new QLabel(
      t.matchedBy.arg(QString::number(offer.screenWidth), QString::number(offer.screenHeight), offer.language), body);
  matched->setObjectName(QStringLiteral("deferred-pairing-matched-by"));
  matched->setTextFormat(Qt::PlainText);
  matched->setWordWrap(true);
  matched->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 12px;"));
  column->addWidget(text);
  column->addWidget(matched);

  CustomAlertDialog::Params params;
  params.title = t.title;
  params.content = body;
  // Capturing t copies the whole text set although t is a reference, so the builder holds its own
  // strings after this function returns.
  params.actionsBuilder = [t](int) {
    auto* decline = new QPushButton(t.decline);
    decline->setObjectName(QStringLiteral("deferred-pairing-decline"));
    decline->setProperty("variant", QStringLiteral("text"));
    decline->setAccessibleName(t.decline);
    auto* accept = new QPushButton(t.join);
    accept->setObjectName(QStringLiteral("deferred-pairing-accept"));
    accept->setAccessibleName(t.join);
    // The sheet is built without a navigator, so each button looks for one from its own place when
    // pressed. If none is found the press does nothing.
    connectGuarded(decline, &QPushButton::clicked, decline, "decline clicked", [decline] {
      if (Navigator* navigator = Navigator::of(decline)) navigator->popFrom(decline, false);
    });
    connectGuarded(accept, &QPushButton::clicked, accept, "accept clicked", [accept] {
      if (Navigator* navigator = Navigator::of(accept)) navigator->popFrom(accept, true);
    });
    // Declining is the safe default for Enter.
    decline->setFocus();
    return QList<QWidget*>{decline, accept};
  };
  auto* dialog = new CustomAlertDialog(ui, std::move(params));
  dialog->setObjectName(QStringLiteral("deferred-pairing-sheet"));
  return dialog;
}

// The arguments are taken by value so that the coroutine holds its own copies; a reference to a
// caller's temporary could dangle during the wait.
QCoro::Task<bool> confirmDeferredPairing(QPointer<Navigator> navigator, bool russian, DeferredPairingOffer offer) {
  // The navigator may already be destroyed when this is called; the answer is then no and no sheet
  // is built.
  if (!navigator) co_return false;
  QWidget* sheet = makeDeferredPairingSheet(navigator->ui(), russian, offer);
  // The navigator is not touched again after this wait, so no second check of the pointer is
  // needed.
  const std::optional<bool> answer = co_await navigator->showCustomBottomSheet<bool>(sheet);
  // An empty optional means that no button gave an answer.
  co_return answer.value_or(false);
}

}  // namespace tovrin
