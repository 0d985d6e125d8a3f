#pragma once

#include <QPointer>
#include <qcoro/qcorotask.h>

namespace tovrin {

class DevicePairingRepository;
class LocalizationScope;
class Navigator;
struct UiContext;

// Adding another device to the signed-in account: the choice sheet, then for the code choice the
// code page. True when a device was approved here (the device list is then out of date).
QCoro::Task<bool> runAddDeviceFlow(const UiContext& ui, QPointer<Navigator> navigator,
                                   const LocalizationScope& localization, DevicePairingRepository& pairing);

}  // namespace tovrin
