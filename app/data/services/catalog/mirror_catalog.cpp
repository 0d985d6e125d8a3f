/*
 * Keeps the mirror document's extras and the credential keys in the secure store as JSON text, and
 * turns them back into servers and a platform configuration. remember() writes one extras object;
 * issuedAt(), servers() and config() each read it back through extras(), so they see what is
 * stored at the moment of the call. servers() also needs the keys from rememberKeys() to open
 * sealed logins. A storage failure does not reach the caller: a failed read looks like nothing
 * stored.
 */
#include "data/services/catalog/mirror_catalog.h"

namespace tovrin {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// Text that is not JSON, or JSON other than an object, gives nothing, so callers can look up
// fields at once. The view points into `bytes`, which must stay alive through the parse.
std::optional<Json> parseObject(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  auto parsed = json::tryParse(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

MirrorCatalog::MirrorCatalog(PreferencesStore& preferences, SecureStorage& secureStorage)
    : preferences_(preferences), secureStorage_(secureStorage) {}

ScopedTask<void> MirrorCatalog::remember(Json config, Instant issuedAt, Json servers, std::int64_t version) {
  try {
    // Values of the wrong kind become an empty object or array, so the stored extras keep one
    // shape; servers() and config() then find nothing usable in them.
    const Json extras{{"version", version},
                      {"issued_at", issuedAt.toIso8601().toStdString()},
                      {"config", config.is_object() ? config : Json::object()},
                      {"servers", servers.is_array() ? servers : Json::array()}};
    co_await secureStorage_.write(key(kExtrasKey), QString::fromStdString(json::dump(extras)));
    // A copy in the plain file is never read: drop what an older installation (or anyone) left.
    preferences_.remove(key(kExtrasKey));
    // Reached only when the write did not throw, so listeners hear of a version after its extras
    // are stored. The field is set first, so a listener that asks revision() gets the new number.
    // It is not persisted and starts at 0 in a new process.
    revision_ = version;
    revisionChanges_.add(version);
  } catch (...) {
  }
}

kelvo::BootstrapService::MirrorHandOff MirrorCatalog::handOff(const Clock& clock) {
  // The hand-off keeps `this` and a reference to `clock`, so both must outlive it.
  return [this, &clock](kelvo::SignedBootstrap doc) -> QCoro::Task<void> {
    return remember(std::move(doc.config), doc.issuedAt.value_or(clock.now()), std::move(doc.servers), doc.version);
  };
}

ScopedTask<std::optional<Json>> MirrorCatalog::extras() {
  try {
    const auto text = co_await secureStorage_.read(key(kExtrasKey));
    if (!text) co_return std::nullopt;
    co_return parseObject(*text);
  } catch (...) {
    co_return std::nullopt;
  }
}

ScopedTask<std::optional<Instant>> MirrorCatalog::issuedAt() {
  const auto stored = co_await extras();
  if (!stored) co_return std::nullopt;
  const Json* issued = json::find(*stored, "issued_at");
  if (!issued || issued->is_null()) co_return std::nullopt;
  // This exception also passes through config(), which awaits this method without catching.
  if (!issued->is_string()) throw std::runtime_error("Mirror issue time is not text");
  co_return Instant::parseIso8601(QString::fromStdString(issued->get<std::string>()));
}

std::optional<Instant> MirrorCatalog::lastApiSync() const {
  try {
    const auto text = preferences_.getString(key(kApiSyncedAtKey));
    if (!text) return std::nullopt;
    return Instant::parseIso8601(*text);
  } catch (...) {
    return std::nullopt;
  }
}

void MirrorCatalog::noteApiSync(Instant at) {
  try {
    preferences_.setString(key(kApiSyncedAtKey), at.toIso8601());
  } catch (...) {
  }
}

ScopedTask<void> MirrorCatalog::rememberKeys(std::map<QString, QString> keys) {
  try {
    if (keys.empty()) {
      co_await secureStorage_.deleteKey(key(kKeysKey));
    } else {
      Json object = Json::object();
      for (const auto& [scope, value] : keys) object[scope.toStdString()] = value.toStdString();
      co_await secureStorage_.write(key(kKeysKey), QString::fromStdString(json::dump(object)));
    }
    // Left in place, the plain copy would be picked up by keys() after a deletion and moved back
    // into the secure store. A failed write skips this line and keeps the copy.
    preferences_.remove(key(kKeysKey));
  } catch (...) {
  }
}

ScopedTask<std::map<QString, QString>> MirrorCatalog::keys() {
  std::map<QString, QString> out;
  try {
    auto text = co_await secureStorage_.read(key(kKeysKey));
    if (!text) {
      // An older installation kept the keys in the plain file: move them.
      if (auto legacy = preferences_.getString(key(kKeysKey))) {
        // Written before the plain copy is removed, so a failing write loses no keys.
        co_await secureStorage_.write(key(kKeysKey), *legacy);
        preferences_.remove(key(kKeysKey));
        text = legacy;
      }
    }
    if (!text) co_return out;
    const auto object = parseObject(*text);
    if (!object) co_return out;
    for (const auto& [scope, value] : object->items()) {
      if (value.is_string()) out[QString::fromStdString(scope)] = QString::fromStdString(value.get<std::string>());
    }
  } catch (...) {
    // A failure halfway drops the pairs already read: the caller gets all readable keys or none.
    out.clear();
  }
  co_return out;
}

ScopedTask<std::optional<std::vector<kelvo::ManagedServer>>> MirrorCatalog::servers(CredentialLookup lookup) {
  const auto stored = co_await extras();
  if (!stored) co_return std::nullopt;
  const Json* list = json::find(*stored, "servers");
  if (!list || !list->is_array() || list->empty()) co_return std::nullopt;
  const auto scopeKeys = co_await keys();

  std::vector<kelvo::ManagedServer> out;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    // One try per entry, so a broken server costs only itself.
    try {
      Json server = element;
      const Json* scopeValue = json::find(server, "credentials_scope");
      const QString scope = scopeValue && scopeValue->is_string()
                                ? QString::fromStdString(scopeValue->get<std::string>())
                                : key(kDefaultScope);
      std::optional<Login> login;
      const Json* sealed = json::find(server, "credentials");
      const auto scopeKey = scopeKeys.find(scope);
      if (sealed && sealed->is_string() && scopeKey != scopeKeys.end()) {
        login = kelvo::MirrorCredentials::open(QString::fromStdString(sealed->get<std::string>()), scopeKey->second);
      }
      // Also reached when the scope has no key or the sealed text gave no login. If opening
      // throws, the entry is skipped without a lookup.
      if (!login && lookup) {
        const Json* id = json::find(server, "id");
        login = lookup(id && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString());
      }
      if (!login) continue;
      // The parser gets the plain login in place of the sealed one. `server` is a copy, so the
      // stored list keeps its sealed form.
      server["username"] = login->login.toStdString();
      server["password"] = login->password.toStdString();
      server.erase("credentials");
      server.erase("credentials_scope");
      auto parsed = kelvo::ManagedServer::fromJson(server);
      if (parsed.id.isEmpty() || parsed.hostname.isEmpty() || parsed.address.isEmpty()) continue;
      out.push_back(std::move(parsed));
    } catch (...) {
      continue;
    }
  }
  if (out.empty()) co_return std::nullopt;
  co_return out;
}

ScopedTask<std::optional<MirrorCatalog::MirrorConfig>> MirrorCatalog::config(std::optional<QString> platform) {
  const auto stored = co_await extras();
  if (!stored) co_return std::nullopt;
  const Json* config = json::find(*stored, "config");
  if (!config || !config->is_object()) co_return std::nullopt;
  const auto issued = co_await issuedAt();
  if (!issued) co_return std::nullopt;
  const std::string name = platform ? platform->toStdString() : std::string("android");
  const Json* section = json::find(*config, name);
  // The fallback serves only a missing section; one that is present but not an object gives
  // nothing.
  if (!section) section = json::find(*config, "android");
  if (!section || !section->is_object()) co_return std::nullopt;
  co_return MirrorConfig{*section, *issued};
}

}  // namespace tovrin
