/*
 * Loads and stores the device-wide VPN settings as a single table row whose lists are JSON text.
 * Reading maps the row and passes it to toSettings, where decodeList unpacks each list column
 * strictly; writing fills a companion from the given settings, encodes the lists and upserts it in
 * one statement. A store overwrites the settings as a whole, so a caller that changes one of them
 * starts from the result of getLocalVpnSettings.
 */
#include "data/datasources/local_sources/settings_data_source.h"

#include <nlohmann/json.hpp>

#include "data/database/app_database.h"
#include "data/database/json_lists.h"

namespace tovrin {
namespace {

using model::LocalVpnSettings;
using Json = nlohmann::ordered_json;

// Each element becomes its text form: a number 5 reads as "5", true as "true".
QStringList decodeList(const QString& text, const char* column) {
  const QByteArray utf8 = text.toUtf8();
  // Parsing throws on malformed text, empty text included, so a damaged column surfaces as an
  // error and does not read as an empty list.
  const Json json = Json::parse(utf8.constData(), utf8.constData() + utf8.size());
  if (!json.is_array()) throw SettingsTypeException(std::string(column) + " does not hold a JSON array");
  QStringList out;
  for (const auto& element : json) {
    // dump() would put quotes around a string, so strings are taken directly; null becomes "null"
    // and [1,2] becomes "[1,2]".
    out << QString::fromStdString(element.is_string() ? element.get<std::string>() : element.dump());
  }
  return out;
}

LocalVpnSettings toSettings(const db::DeviceVpnSetting& row) {
  LocalVpnSettings s;
  // A mode id with no match falls back to vpn, whereas a bad list column below throws.
  s.routingDefaultMode = model::routingModeFromId(row.routingDefaultMode).value_or(model::RoutingMode::vpn);
  s.bypassRules = decodeList(row.bypassRulesJson, "bypass_rules_json");
  s.vpnRules = decodeList(row.vpnRulesJson, "vpn_rules_json");
  s.excludedRoutes = decodeList(row.excludedRoutesJson, "excluded_routes_json");
  s.expertModeEnabled = row.expertModeEnabled;
  s.androidPerAppCustomized = row.androidPerAppCustomized;
  s.perAppMode = model::androidPerAppModeFromWireValue(row.androidPerAppMode);
  s.allowedPackages = decodeList(row.allowedPackagesJson, "allowed_packages_json");
  s.disallowedPackages = decodeList(row.disallowedPackagesJson, "disallowed_packages_json");
  s.androidAutoDisallowedPackages =
      decodeList(row.androidAutoDisallowedPackagesJson, "android_auto_disallowed_packages_json");
  return s;
}

}  // namespace

QCoro::Task<LocalVpnSettings> SettingsDataSourceImpl::getLocalVpnSettings() {
  return database_.run<LocalVpnSettings>([&database = database_](db::SqlConnection& c) {
    const auto rows = c.select(QStringLiteral("SELECT * FROM device_vpn_settings WHERE id = 1"));
    // A missing row is an error here; no default settings are made up in its place.
    if (rows.empty()) throw db::StateException("No element");
    return toSettings(database.deviceVpnSettings().map(rows.front()));
  });
}

QCoro::Task<void> SettingsDataSourceImpl::setLocalVpnSettings(LocalVpnSettings s) {
  return database_.run<void>([&database = database_, s = std::move(s)](db::SqlConnection& c) {
    auto row = db::DeviceVpnSettingsCompanion::insert(model::routingModeId(s.routingDefaultMode));
    row.bypassRulesJson = db::encodeTextList(s.bypassRules);
    row.vpnRulesJson = db::encodeTextList(s.vpnRules);
    row.excludedRoutesJson = db::encodeTextList(s.excludedRoutes);
    row.expertModeEnabled = s.expertModeEnabled;
    row.androidPerAppCustomized = s.androidPerAppCustomized;
    row.androidPerAppMode = model::androidPerAppModeWireValue(s.perAppMode);
    row.allowedPackagesJson = db::encodeTextList(s.allowedPackages);
    row.disallowedPackagesJson = db::encodeTextList(s.disallowedPackages);
    row.androidAutoDisallowedPackagesJson = db::encodeTextList(s.androidAutoDisallowedPackages);
    const auto st = db::insertStatement(database.deviceVpnSettings(), row.toColumns(), db::InsertMode::upsertOnPrimaryKey);
    c.execute(st.sql, st.params);
  });
}

}  // namespace tovrin
