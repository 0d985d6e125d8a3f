/*
 * Forwards settings reads and writes to the data source and returns its task directly, without a
 * coroutine of its own.
 */
#include "data/repository/settings_repository.h"

#include "data/datasources/local_sources/settings_data_source.h"

namespace tovrin {

QCoro::Task<model::LocalVpnSettings> SettingsRepositoryImpl::getLocalVpnSettings() {
  return source_.getLocalVpnSettings();
}

QCoro::Task<void> SettingsRepositoryImpl::setLocalVpnSettings(model::LocalVpnSettings settings) {
  return source_.setLocalVpnSettings(std::move(settings));
}

}  // namespace tovrin
