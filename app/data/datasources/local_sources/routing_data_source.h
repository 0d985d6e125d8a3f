#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "data/model/routing_mode.h"
#include "data/model/routing_profile.h"

namespace tovrin::db {
class AppDatabase;
}

namespace tovrin {

// getProfileById for an id without a row; the message is "Profile not found".
class ProfileNotFoundException : public std::runtime_error {
 public:
  ProfileNotFoundException() : std::runtime_error("Profile not found") {}
};

// The local store of routing profiles and their rules.
class RoutingDataSource {
 public:
  virtual ~RoutingDataSource() = default;
  virtual QCoro::Task<QList<model::RoutingProfile>> getAllProfiles() = 0;
  // Throws ProfileNotFoundException when there is no such profile.
  virtual QCoro::Task<model::RoutingProfile> getProfileById(std::int64_t id) = 0;
  virtual QCoro::Task<model::RoutingProfile> addNewProfile(QString name, model::RoutingMode defaultMode,
                                                           QStringList bypassRules, QStringList vpnRules) = 0;
  // Moves the profile's servers to the profile with the lowest other id, then deletes it.
  virtual QCoro::Task<void> deleteProfile(std::int64_t id) = 0;
  // Replaces the profile's rules of that mode.
  virtual QCoro::Task<void> setRules(std::int64_t profileId, model::RoutingMode mode, QStringList rules) = 0;
  virtual QCoro::Task<void> setDefaultRoutingMode(std::int64_t profileId, model::RoutingMode mode) = 0;
  virtual QCoro::Task<void> setProfileName(std::int64_t profileId, QString name) = 0;
};

// Each write of several statements is one transaction; repeated rules in one list are dropped
// (the first stays) rather than failing after the profile row was written; deleting a profile
// deletes its rules with it.
class RoutingDataSourceImpl final : public RoutingDataSource {
 public:
  explicit RoutingDataSourceImpl(db::AppDatabase& database) : database_(database) {}

  QCoro::Task<QList<model::RoutingProfile>> getAllProfiles() override;
  QCoro::Task<model::RoutingProfile> getProfileById(std::int64_t id) override;
  QCoro::Task<model::RoutingProfile> addNewProfile(QString name, model::RoutingMode defaultMode,
                                                   QStringList bypassRules, QStringList vpnRules) override;
  QCoro::Task<void> deleteProfile(std::int64_t id) override;
  QCoro::Task<void> setRules(std::int64_t profileId, model::RoutingMode mode, QStringList rules) override;
  QCoro::Task<void> setDefaultRoutingMode(std::int64_t profileId, model::RoutingMode mode) override;
  QCoro::Task<void> setProfileName(std::int64_t profileId, QString name) override;

 private:
  db::AppDatabase& database_;
};

}  // namespace tovrin
