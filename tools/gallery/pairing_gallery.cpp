/*
 * Draws the device pairing pages and sheets in both languages, with a scripted pairing service
 * that gives a chosen answer or holds it back. Each picture gets its own navigator over a simple
 * home page; settle() moves time and events on, the state is saved, and release() opens the gate
 * so that waiting work ends before the window is deleted. The pairing object is declared before
 * the navigator and outlives it, and the locale lasts for all pictures of one language.
 */
#include "pairing_gallery.h"

#include "common/async/future.h"
#include "common/l10n/localization_scope.h"
#include "data/remote/mobile_api_exception.h"
#include "feature/device_pairing/deferred_pairing_confirmation.h"
#include "feature/device_pairing/device_add_choice_sheet.h"
#include "feature/device_pairing/device_pairing_qr_screen.h"
#include "feature/device_pairing/device_pairing_scan_screen.h"
#include "support/login_idle_auth.h"
#include "support/manual_clock.h"
#include "widgets/navigator.h"

#include "scripted_pairing.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
constexpr QSize kWindow{390, 780};

// Kept on the heap and owned by the caller; the screens take the scope by reference, so it must
// outlive each window that uses it.
std::unique_ptr<LocalizationScope> localeFor(bool russian) {
  return std::make_unique<LocalizationScope>(
      std::vector{AppLocale::fromTag(russian ? QStringLiteral("ru-RU") : QStringLiteral("en-US"))});
}

QWidget* homePage() {
  auto* home = new QWidget;
  home->setObjectName(QStringLiteral("app-page"));
  home->setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(home);
  column->addWidget(new QLabel(QStringLiteral("Profile")));
  column->addStretch();
  return home;
}

// Four rounds of 200 ms, 800 ms in all, with events handled after each, so work finished in one
// round can start more in the next.
void settle(testing::ManualClock& clock) {
  for (int i = 0; i < 4; ++i) {
    clock.advance(200ms);
    QApplication::processEvents();
  }
}

Navigator* makeNavigator(const UiContext& ui, QSize size) {
  auto* nav = new Navigator(ui);
  nav->resize(size);
  nav->setRoot(homePage());
  return nav;
}

// Lets held answers go and the work they end finish before the window goes.
void release(Navigator* nav, ScriptedPairing& pairing, testing::ManualClock& clock) {
  // The gate opens first and settle() follows, so that the coroutines waiting on it resume while
  // their page still exists; deleting first would end the page under a pending request.
  pairing.gate.complete();
  settle(clock);
  delete nav;
}

}  // namespace

void renderPairingPictures(const UiContext& ui, testing::ManualClock& clock,
                           const std::function<QImage(QWidget*, const QString&)>& save) {
  testsupport::IdleAuthRepository auth;
  for (const bool russian : {false, true}) {
    const QString suffix = russian ? QStringLiteral("_ru") : QStringLiteral("_en");
    const auto locale = localeFor(russian);

    // The QR page: the pairing, a pairing without code or link, the rate-limit card, loading,
    // and the compact layout of a low window.
    const struct {
      const char* name;
      ScriptedPairing::Answer answer;
      bool hold;
      QSize size;
    } qrStates[] = {{"qr_pairing", ScriptedPairing::Answer::full, false, kWindow},
                    {"qr_pairing_minimal", ScriptedPairing::Answer::minimal, false, kWindow},
                    {"qr_pairing_error", ScriptedPairing::Answer::rateLimited, false, kWindow},
                    {"qr_pairing_loading", ScriptedPairing::Answer::full, true, kWindow},
                    {"qr_pairing_compact", ScriptedPairing::Answer::full, false, QSize(360, 600)}};
    for (const auto& state : qrStates) {
      ScriptedPairing pairing(clock, state.answer, state.hold);
      Navigator* nav = makeNavigator(ui, state.size);
      auto task = nav->push<bool>(new DevicePairingQrScreen(ui, *nav, *locale, pairing, auth));
      settle(clock);
      save(nav, QString::fromLatin1(state.name) + suffix);
      release(nav, pairing, clock);
    }

    // The add-device sheet, idle and preparing an invitation.
    for (const bool busy : {false, true}) {
      // The answer is held for the idle sheet too; the tap below is what starts the request that
      // then stays open for the busy picture.
      ScriptedPairing pairing(clock, ScriptedPairing::Answer::full, true);
      Navigator* nav = makeNavigator(ui, kWindow);
      auto* sheet = new DeviceAddChoiceSheet(ui, *locale, pairing);
      auto task = nav->showCustomBottomSheet<DeviceAddMethod>(sheet);
      settle(clock);
      if (busy) {
        if (auto* invite = sheet->findChild<QWidget*>(QStringLiteral("device-add-invite"))) {
          QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), invite->mapToGlobal(QPointF(20, 20)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
          // A tap needs both events. This local hides the release() function only inside this
          // block, so the call after the picture still reaches the function.
          QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 20), invite->mapToGlobal(QPointF(20, 20)),
                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
          QApplication::sendEvent(invite, &press);
          QApplication::sendEvent(invite, &release);
        }
        settle(clock);
      }
      save(nav, QStringLiteral("device_add_sheet") + (busy ? QStringLiteral("_busy") : QString()) + suffix);
      // Changed before release() opens the gate, so an answer chosen after that point is the one
      // without code or link.
      pairing.answer = ScriptedPairing::Answer::minimal;
      release(nav, pairing, clock);
    }

    // The code page, empty and checking a code.
    for (const bool busy : {false, true}) {
      ScriptedPairing pairing(clock, ScriptedPairing::Answer::full, true);
      Navigator* nav = makeNavigator(ui, kWindow);
      auto* page = new DevicePairingScanScreen(ui, *nav, *locale, pairing);
      auto task = nav->push<bool>(page);
      settle(clock);
      if (busy) {
        // Filling in all six digits starts the check, and the held answer keeps the page in its
        // checking state for the picture.
        if (auto* field = page->findChild<PairingCodeField*>()) field->setText(QStringLiteral("482917"));
        settle(clock);
      }
      save(nav, QStringLiteral("device_code") + (busy ? QStringLiteral("_busy") : QString()) + suffix);
      release(nav, pairing, clock);
    }

    // The start-up question before a deferred match joins an account.
    {
      Navigator* nav = makeNavigator(ui, kWindow);
      auto task = nav->showCustomBottomSheet<bool>(
          makeDeferredPairingSheet(ui, russian, DeferredPairingOffer{1280, 800, QStringLiteral("ru-RU")}));
      settle(clock);
      save(nav, QStringLiteral("deferred_pairing") + suffix);
      // No scripted pairing is involved here, so there is no gate to open and the window is
      // deleted directly.
      delete nav;
    }
  }
}

}  // namespace tovrin
