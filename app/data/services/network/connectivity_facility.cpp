/*
 * Answers which networks are up by asking the platform monitor, and broadcasts a fresh answer when
 * a trigger fires. Listening to changes_ starts the monitor's watch and, if enabled, a one-shot
 * timer that later connects Qt's reachability signal. Neither trigger's content is used: both lead
 * to onSystemChange(), which reads the monitor again. stopWatching() undoes the whole setup.
 */
#include "data/services/network/connectivity_facility.h"

#include <QNetworkInformation>

namespace tovrin {

namespace {

// A check's answer as a task: no answer fails it with ConnectivityUnavailable.
QCoro::Task<ConnectivityResults> readyResults(std::optional<ConnectivityResults> results) {
  // Thrown inside a coroutine, so the caller meets the failure when it awaits the task, not at the
  // call.
  if (!results) throw ConnectivityUnavailable();
  co_return std::move(*results);
}

}  // namespace

SystemConnectivityFacility::SystemConnectivityFacility(std::unique_ptr<platform::ConnectivityMonitor> monitor,
                                                       bool useNetworkInformation, QObject* parent,
                                                       std::chrono::milliseconds networkInformationDelay,
                                                       NetworkInformationLoader loadNetworkInformation)
    : QObject(parent),
      monitor_(std::move(monitor)),
      useNetworkInformation_(useNetworkInformation),
      loadBackend_(std::move(loadNetworkInformation)),
      changes_(Broadcast<ConnectivityResults>::Options{
          .distinct = true,
          .onListen = [this]() { startWatching(); },
          .onCancel = [this]() { stopWatching(); },
      }) {
  networkInformationDelay_.setSingleShot(true);
  networkInformationDelay_.setInterval(networkInformationDelay);
  connect(&networkInformationDelay_, &QTimer::timeout, this, &SystemConnectivityFacility::loadNetworkInformation);
}

// The watch callback captures this, so it is withdrawn while the members still exist.
SystemConnectivityFacility::~SystemConnectivityFacility() { stopWatching(); }

QCoro::Task<ConnectivityResults> SystemConnectivityFacility::checkConnectivity() {
  // One netlink dump and a few small sysfs reads: well under a millisecond, so the answer is
  // ready before the task is handed out and nothing of this object is used after.
  return readyResults(monitor_->check());
}

void SystemConnectivityFacility::startWatching() {
  monitor_->watch([this]() { onSystemChange(); });
  if (useNetworkInformation_) networkInformationDelay_.start();
}

void SystemConnectivityFacility::loadNetworkInformation() {
  QNetworkInformation* info = nullptr;
  // A given loader decides alone: when it returns null, Qt's default backend is not tried and the
  // monitor remains the only trigger.
  if (loadBackend_) {
    info = loadBackend_();
  } else if (QNetworkInformation::instance() != nullptr || QNetworkInformation::loadDefaultBackend()) {
    info = QNetworkInformation::instance();
  }
  if (info != nullptr) {
    networkInformation_ = connect(info, &QNetworkInformation::reachabilityChanged, this,
                                  &SystemConnectivityFacility::onSystemChange);
  }
}

void SystemConnectivityFacility::stopWatching() {
  monitor_->watch({});
  // Without this, a listener that leaves during the delay would still get the backend loaded and
  // connected, with nobody listening.
  networkInformationDelay_.stop();
  // Without it, listening again would add a second connection to the same signal. If nothing was
  // ever connected, this does nothing.
  disconnect(networkInformation_);
}

// Both triggers may fire for one change and read equal lists; the distinct option of changes_
// drops the repeat.
void SystemConnectivityFacility::onSystemChange() {
  if (auto results = monitor_->check()) {
    changes_.add(*results);
  } else {
    changes_.addError(std::make_exception_ptr(ConnectivityUnavailable()));
  }
}

}  // namespace tovrin
