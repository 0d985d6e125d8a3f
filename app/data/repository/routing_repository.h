#pragma once

#include "data/model/routing_mode.h"
#include "data/model/routing_profile.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Changes to the stored routing profiles.
class RoutingRepository {
 public:
  virtual ~RoutingRepository() = default;

  virtual QCoro::Task<model::RoutingProfile> addNewProfile(QString name, model::RoutingMode defaultMode,
                                                           QStringList bypassRules, QStringList vpnRules) = 0;
  // The profile's servers move to another profile first.
  virtual QCoro::Task<void> deleteProfile(std::int64_t id) = 0;
  // Replaces that mode's rules of the profile.
  virtual QCoro::Task<void> setRules(std::int64_t profileId, model::RoutingMode mode, QStringList rules) = 0;
  virtual QCoro::Task<void> setDefaultRoutingMode(std::int64_t profileId, model::RoutingMode mode) = 0;
  virtual QCoro::Task<void> setProfileName(std::int64_t profileId, QString name) = 0;
};

}  // namespace tovrin
