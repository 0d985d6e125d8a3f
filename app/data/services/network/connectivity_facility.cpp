#include "data/services/network/connectivity_facility.h"

#include <QNetworkInformation>

namespace tovrin {

SystemConnectivityFacility::SystemConnectivityFacility(std::unique_ptr<platform::ConnectivityMonitor> monitor,
                                                       bool useNetworkInformation, QObject* parent)
    : QObject(parent),
      monitor_(std::move(monitor)),
      useNetworkInformation_(useNetworkInformation),
      changes_(Broadcast<ConnectivityResults>::Options{
          .distinct = true,
          .onListen = [this]() { startWatching(); },
          .onCancel = [this]() { stopWatching(); },
      }) {}

SystemConnectivityFacility::~SystemConnectivityFacility() { stopWatching(); }

QCoro::Task<ConnectivityResults> SystemConnectivityFacility::checkConnectivity() {
  // One netlink dump and a few small sysfs reads: well under a millisecond.
  auto results = monitor_->check();
  if (!results) throw ConnectivityUnavailable();
  co_return std::move(*results);
}

void SystemConnectivityFacility::startWatching() {
  monitor_->watch([this]() { onSystemChange(); });
  if (!useNetworkInformation_) return;
  if (QNetworkInformation::instance() != nullptr || QNetworkInformation::loadDefaultBackend()) {
    auto* info = QNetworkInformation::instance();
    networkInformation_ = connect(info, &QNetworkInformation::reachabilityChanged, this,
                                  &SystemConnectivityFacility::onSystemChange);
  }
}

void SystemConnectivityFacility::stopWatching() {
  monitor_->watch({});
  disconnect(networkInformation_);
}

void SystemConnectivityFacility::onSystemChange() {
  if (auto results = monitor_->check()) {
    changes_.add(*results);
  } else {
    changes_.addError(std::make_exception_ptr(ConnectivityUnavailable()));
  }
}

}  // namespace tovrin
