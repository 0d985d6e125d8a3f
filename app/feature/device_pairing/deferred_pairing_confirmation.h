#pragma once

#include "data/repository/device_pairing_repository.h"

#include <QPointer>
#include <QWidget>

namespace tovrin {

class Navigator;
struct UiContext;

// The question before a fresh installation joins the account the backend matched to it: names
// what joining does and what the match rests on. Accept ("deferred-pairing-accept") pops true,
// decline ("deferred-pairing-decline") false.
QWidget* makeDeferredPairingSheet(const UiContext& ui, bool russian, const DeferredPairingOffer& offer);

// Shows the sheet on `navigator` and answers true only for an explicit yes; a dismissed sheet or a
// missing navigator answer false.
QCoro::Task<bool> confirmDeferredPairing(QPointer<Navigator> navigator, bool russian, DeferredPairingOffer offer);

}  // namespace tovrin
