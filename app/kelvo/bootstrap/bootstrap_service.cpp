/*
 * Runs the bootstrap document through three sources: stored preferences, the API and the mirrors.
 * A refresh first awaits the shared load, so the stored document and ETag are in place before a
 * request is built. An exception on the API path leads to the mirrors, tried in order. A newly
 * taken document goes through remember, which stores it, and then apply, which hands it to the
 * pool and the alias listeners. The gate times live in memory, so a new service starts with both
 * gates open.
 */
#include "kelvo/bootstrap/bootstrap_service.h"

#include "common/async/task.h"
#include "common/logging/app_logger.h"

namespace tovrin::kelvo {

namespace {

Future<bool> readyFalse() {
  Completer<bool> done;
  done.complete(false);
  return done.future();
}

Json counts(const BootstrapDocument& doc) {
  return Json{{"api_count", doc.apiUrls.size()}, {"alias_count", doc.aliases.size()}};
}

}  // namespace

BootstrapService::BootstrapService(Dependencies deps) : deps_(std::move(deps)) {}

Future<void> BootstrapService::load() {
  if (!load_) load_ = toFuture(loadNow());
  return *load_;
}

ScopedTask<void> BootstrapService::loadNow() {
  try {
    const auto text = deps_.preferences.getString(QString::fromLatin1(kDocumentKey));
    if (!text || text->isEmpty()) co_return;
    const Json stored = json::parse(text->toUtf8());
    auto document = BootstrapDocument::tryParse(stored);
    if (!document) {
      deps_.preferences.removeKeys({QString::fromLatin1(kDocumentKey), QString::fromLatin1(kEtagKey)});
      AppLogger::warning("Bootstrap list on the device was unreadable and was dropped");
      co_return;
    }
    // Read after the document has parsed, so etag_ is not filled from storage for a document that
    // was rejected.
    etag_ = deps_.preferences.getString(QString::fromLatin1(kEtagKey));
    apply(std::move(*document));
  } catch (const std::exception& e) {
    AppLogger::warning("Bootstrap list could not be read from the device", Json{{"error", e.what()}});
  }
}

bool BootstrapService::withinGate(const std::optional<Instant>& last, std::chrono::seconds interval) const {
  // With the 600 s interval, a success 599 s ago still holds a call back and one exactly 600 s ago
  // does not. No earlier time means no gate.
  if (!last) return false;
  const auto elapsed = deps_.clock.now() - *last;
  // A time in the future means the clock was moved back: the interval counts as passed.
  return elapsed >= microseconds::zero() && elapsed < interval;
}

Future<bool> BootstrapService::refresh(bool force) {
  if (inFlight_) return *inFlight_;
  if (!force && (withinGate(lastSuccess_, kSuccessInterval) || withinGate(lastAttempt_, kAttemptInterval))) {
    return readyFalse();
  }
  Future<bool> running = toFuture(runRefresh());
  // A run that finished without waiting is not stored, because there is nothing left for a second
  // caller to join. Otherwise inFlight_ holds the run until it completes, and the next call can
  // start a new one.
  if (!running.isReady()) {
    inFlight_ = running;
    running.onReady(lifetime_.whileAlive([this] { inFlight_.reset(); }));
  }
  return running;
}

ScopedTask<bool> BootstrapService::runRefresh() {
  bool useMirror = false;
  try {
    co_await load();
    // Stamped before the request goes out, so a failed fetch also holds back unforced calls for 30
    // s.
    lastAttempt_ = deps_.clock.now();
    // The ETag is sent just when a document is held: a "not modified" answer without one would
    // leave nothing to use.
    const auto sentEtag = current_ ? etag_ : std::nullopt;
    const api::BootstrapFetchResult result = co_await deps_.fetch(sentEtag);
    if (result.notModified) {
      lastSuccess_ = deps_.clock.now();
      co_return false;
    }
    Json data;
    if (const auto* j = std::get_if<Json>(&result.data)) {
      data = *j;
    } else if (const auto* t = std::get_if<QString>(&result.data)) {
      data = t->toStdString();
    }
    auto document = BootstrapDocument::tryParse(data);
    if (!document) co_return false;
    lastSuccess_ = deps_.clock.now();
    const bool same = current_ && current_->sameAs(*document);
    // Stored even when the content is the same, since the answer may carry a new ETag. The
    // comparison comes first because apply replaces current_.
    remember(data, result.etag);
    if (same) co_return false;
    const Json logContext = counts(*document);
    apply(std::move(*document));
    AppLogger::info("Bootstrap list taken", logContext);
    co_return true;
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the failure is noted here and the
    // mirrors are awaited after the block.
    useMirror = true;
  }
  if (!useMirror) co_return false;
  co_return co_await mirrorFallback();
}

ScopedTask<bool> BootstrapService::mirrorFallback() {
  for (const QString& url : deps_.mirrorUrls) {
    try {
      const Json body = co_await deps_.fetchMirror(url);
      auto signedDoc = deps_.verifier.verify(body);
      if (!signedDoc) continue;
      lastSuccess_ = deps_.clock.now();
      const QString versionKey = QString::fromLatin1(kMirrorVersionKey);
      const std::int64_t stored = deps_.preferences.getInt(versionKey).value_or(0);
      // With stored version 5 and a document in use, a mirror document of version 5 brings nothing
      // new. Without a document the same version is taken, which matters after loadNow dropped an
      // unreadable one: it leaves the version key in place.
      if (stored >= signedDoc->version && current_) co_return false;
      // The stored version only ever rises, so a replayed older document cannot lower it.
      deps_.preferences.setInt(versionKey, std::max(stored, signedDoc->version));
      if (deps_.mirrorHandOff) {
        try {
          co_await deps_.mirrorHandOff(*signedDoc);
        } catch (...) {
          // The catalog keeps what it had; the endpoint list is still worth taking.
        }
      }
      if (current_ && current_->sameAs(signedDoc->document)) co_return false;
      // Passing no ETag clears the old one, which described an API answer and not this content.
      // The next API request then asks for the full document.
      remember(signedDoc->document.toJson(), std::nullopt);
      const Json logContext = counts(signedDoc->document);
      apply(std::move(signedDoc->document));
      AppLogger::info("Bootstrap list taken from a mirror", logContext);
      co_return true;
    } catch (...) {
      continue;
    }
  }
  co_return false;
}

void BootstrapService::apply(BootstrapDocument document) {
  current_ = std::move(document);
  deps_.pool->updateRemote(current_->apiUrls, current_->pinnedOrigins);
  // Updated before the broadcast, so a listener that calls aliases() sees the new map.
  aliases_ = current_->aliases;
  aliasChanges_.add(aliases_);
}

void BootstrapService::remember(const Json& data, const std::optional<QString>& etag) {
  deps_.preferences.setString(QString::fromLatin1(kDocumentKey), QString::fromStdString(json::dump(data)));
  if (etag && !etag->isEmpty()) {
    deps_.preferences.setString(QString::fromLatin1(kEtagKey), *etag);
  } else {
    deps_.preferences.remove(QString::fromLatin1(kEtagKey));
  }
  etag_ = etag;
}

}  // namespace tovrin::kelvo
