#include "kelvo/transport/qt_attempt_transport.h"

#include "kelvo/transport/http_answer_reader.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <optional>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace tovrin::kelvo {

namespace {

// Idle connections are given up well before servers commonly close theirs.
constexpr std::chrono::seconds kIdleLifetime{30};
constexpr std::size_t kMaxIdlePerOrigin = 4;
constexpr int kHttpsPort = 443;
constexpr int kHttpPort = 80;

QString hostForText(const QUrl& url) { return url.host().isEmpty() ? QStringLiteral("(no host)") : url.host(); }

bool isHttps(const QUrl& url) { return url.scheme() == QLatin1String("https"); }

int portOf(const QUrl& url) { return url.port(isHttps(url) ? kHttpsPort : kHttpPort); }

QString originKey(const QUrl& url) {
  return url.scheme() + QStringLiteral("://") + url.host() + u':' + QString::number(portOf(url));
}

// No line breaks or NUL: a value can never start a header or a request of its own.
bool isSafeValue(QByteArrayView value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool sameName(QByteArrayView a, const char* b) { return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0; }

// The Host value of a URL: the host (IPv6 in brackets) and the port when it is not the default.
QByteArray authorityOf(const QUrl& url) {
  QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
  if (host.contains(':')) host = '[' + host + ']';
  const int port = url.port();
  if (port != -1 && port != (isHttps(url) ? kHttpsPort : kHttpPort)) host += ':' + QByteArray::number(port);
  return host;
}

// The request as it goes on the wire; none when a method, name or value could break its framing.
std::optional<QByteArray> serialize(const AttemptRequest& request) {
  if (!isHttpToken(request.method)) return std::nullopt;
  QByteArray target = request.url.path(QUrl::FullyEncoded).toUtf8();
  if (target.isEmpty()) target = "/";
  if (request.url.hasQuery()) target += '?' + request.url.query(QUrl::FullyEncoded).toUtf8();

  QByteArray host = authorityOf(request.url);
  if (request.pinned) {
    if (auto pinnedHost = request.headers.value("Host")) host = *pinnedHost;
  }
  if (host.isEmpty() || !isSafeValue(host)) return std::nullopt;

  QByteArray out = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const auto& [name, value] : request.headers.entries()) {
    // Framing and the host are ours; compression stays off so the size cap counts real bytes.
    if (sameName(name, "Host") || sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding") ||
        sameName(name, "Connection") || sameName(name, "Accept-Encoding")) {
      continue;
    }
    if (!isHttpToken(name) || !isSafeValue(value)) return std::nullopt;
    out += name + ": " + value + "\r\n";
  }
  out += "Accept-Encoding: identity\r\n";
  // A POST without body still says so (Content-Length: 0); a server would wait for one.
  const bool bodiless = request.method == "GET" || request.method == "HEAD";
  if (request.body || !bodiless)
    out += "Content-Length: " + QByteArray::number(request.body ? request.body->size() : 0) + "\r\n";
  out += "\r\n";
  if (request.body) out += *request.body;
  return out;
}

// Nobody hears the socket any more; it closes now and goes with the next turn of the event
// loop (it may be the sender of the signal being handled).
struct SocketDeleter {
  void operator()(QSslSocket* socket) const {
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
  }
};
using SocketPtr = std::unique_ptr<QSslSocket, SocketDeleter>;

// Whether an idle connection still looks usable: connected, nothing unread, and (where the
// platform lets us look) no close or stray bytes waiting in the kernel either.
bool looksAlive(QSslSocket& socket) {
  if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) return false;
#ifdef Q_OS_UNIX
  pollfd probe{int(socket.socketDescriptor()), POLLIN | POLLRDHUP, 0};
  if (probe.fd >= 0 && ::poll(&probe, 1, 0) != 0) return false;
#endif
  return true;
}

}  // namespace

namespace detail {

// Idle keep-alive connections by origin. An idle connection that hears anything from its server
// (bytes or a close) is given up at once.
class ConnectionPool final : public QObject {
 public:
  ConnectionPool(CertificateAcceptor acceptor, QSslConfiguration tls, Timers& timers)
      : acceptor_(std::move(acceptor)), tls_(std::move(tls)), timers_(timers) {}
  ~ConnectionPool() override { dropAll(); }

  void dropAll() {
    while (!idle_.empty()) drop(idle_.begin());
  }

  const CertificateAcceptor& acceptor() const { return acceptor_; }
  const QSslConfiguration& tls() const { return tls_; }
  Timers& timers() const { return timers_; }

  // The connection let go of last goes out first: it is the warmest, and the others may expire.
  SocketPtr take(const QString& key) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) it = now - it->since > kIdleLifetime ? drop(it) : std::next(it);
    for (;;) {
      const auto last = std::find_if(idle_.rbegin(), idle_.rend(), [&key](const Idle& i) { return i.key == key; });
      if (last == idle_.rend()) return nullptr;
      const auto it = std::next(last).base();
      SocketPtr socket = std::move(it->socket);
      idle_.erase(it);
      QObject::disconnect(socket.get(), nullptr, this, nullptr);
      if (looksAlive(*socket)) return socket;
    }
  }

  void put(const QString& key, SocketPtr socket) {
    QSslSocket* raw = socket.get();
    auto forget = [this, raw] {
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->socket.get() == raw) {
          drop(it);
          return;
        }
      }
    };
    connect(raw, &QSslSocket::readyRead, this, forget);
    connect(raw, &QSslSocket::disconnected, this, forget);
    connect(raw, &QSslSocket::errorOccurred, this, forget);
    idle_.push_back({key, std::move(socket), std::chrono::steady_clock::now()});
    const auto sameOrigin = std::count_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.key == key; });
    if (std::size_t(sameOrigin) > kMaxIdlePerOrigin) {
      drop(std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.key == key; }));
    }
  }

  std::size_t size() const { return idle_.size(); }

 private:
  struct Idle {
    QString key;
    SocketPtr socket;
    std::chrono::steady_clock::time_point since;
  };

  std::deque<Idle>::iterator drop(std::deque<Idle>::iterator it) {
    QObject::disconnect(it->socket.get(), nullptr, this, nullptr);
    return idle_.erase(it);
  }

  CertificateAcceptor acceptor_;
  QSslConfiguration tls_;
  Timers& timers_;
  std::deque<Idle> idle_;
};

}  // namespace detail

namespace {

// The proxy of a new connection, asked as the socket itself would ask (a TCP query for the host
// and port; the first answer a TCP connection can go through). Nothing when no answer fits: the
// socket then asks again and fails as it always did.
std::optional<QNetworkProxy> proxyForConnection(const QString& host, quint16 port) {
  const QList<QNetworkProxy> proxies =
      QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(host, port, QString(), QNetworkProxyQuery::TcpSocket));
  for (const QNetworkProxy& proxy : proxies) {
    if (proxy.capabilities() & QNetworkProxy::TunnelingCapability) return proxy;
  }
  return std::nullopt;
}

class HttpAttempt final : public QObject, public Attempt {
 public:
  HttpAttempt(const std::shared_ptr<detail::ConnectionPool>& pool, const AttemptRequest& request,
              AttemptListener& listener)
      : pool_(pool),
        listener_(listener),
        timers_(pool->timers()),
        url_(request.url),
        key_(originKey(request.url)),
        idempotent_(request.method == "GET" || request.method == "HEAD"),
        connectTimeout_(request.connectTimeout),
        receiveTimeout_(request.receiveTimeout),
        reader_(request.method == "HEAD") {
    auto bytes = serialize(request);
    const bool supported = url_.isValid() && !url_.host().isEmpty() &&
                           (isHttps(url_) || url_.scheme() == QLatin1String("http"));
    if (!bytes || !supported) {
      // Reported from the event loop: nothing reaches the listener from inside start().
      QTimer::singleShot(0, this, [this] {
        fail(TransportFailure(TransportFailureKind::unknown,
                              QStringLiteral("Request to %1 could not be built").arg(hostForText(url_))));
      });
      return;
    }
    requestBytes_ = std::move(*bytes);

    if (SocketPtr reused = pool->take(key_)) {
      attach(std::move(reused));
      // A server may close an idle connection just as a request goes out on it. Only a request
      // that changes nothing may then be sent again, and only before any answer byte came.
      if (idempotent_) retryBytes_ = requestBytes_;
      sendRequest();
      return;
    }
    connectFresh(*pool);
  }

  ~HttpAttempt() override { abort(); }

  void abort() override {
    if (ended_) return;
    ended_ = true;
    release(false);
  }

 private:
  void connectFresh(detail::ConnectionPool& pool) {
    attach(SocketPtr(new QSslSocket));
    if (connectTimeout_.count() > 0) {
      connectTimer_ = timers_.startTimer(connectTimeout_, [this] { timeOut(TransportFailureKind::connectionTimeout); });
    }
    if (isHttps(url_)) {
      socket_->setSslConfiguration(pool.tls());
      connect(socket_.get(), &QSslSocket::encrypted, this, [this] { sendRequest(); });
    } else {
      connect(socket_.get(), &QSslSocket::connected, this, [this] { sendRequest(); });
    }
    // The system's proxy answer can take long (a proxy script to fetch and run, a helper to ask):
    // it is asked on a pooled thread, so the GUI thread never waits for it.
    const int generation = ++connectGeneration_;
    QPointer<HttpAttempt> self(this);
    const QString host = url_.host();
    const auto port = quint16(portOf(url_));
    QThreadPool::globalInstance()->start([self, generation, host, port] {
      std::optional<QNetworkProxy> proxy = proxyForConnection(host, port);
      if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [self, generation, proxy = std::move(proxy)] { if (self) self->connectThrough(generation, proxy); },
            Qt::QueuedConnection);
      }
    });
  }

  void connectThrough(int generation, const std::optional<QNetworkProxy>& proxy) {
    if (ended_ || generation != connectGeneration_ || !socket_) return;
    if (proxy) socket_->setProxy(*proxy);
    if (isHttps(url_)) {
      socket_->connectToHostEncrypted(url_.host(), quint16(portOf(url_)));
    } else {
      socket_->connectToHost(url_.host(), quint16(portOf(url_)));
    }
  }

  // The reused connection died before the first answer byte: once, on a new connection.
  bool retryOnFreshConnection() {
    auto pool = pool_.lock();
    if (retryBytes_.isEmpty() || reader_.received() > 0 || !pool) return false;
    release(false);
    requestBytes_ = std::move(retryBytes_);
    retryBytes_.clear();
    written_ = false;
    connectFresh(*pool);
    return true;
  }

  void attach(SocketPtr socket) {
    socket_ = std::move(socket);
    QSslSocket* s = socket_.get();
    connect(s, &QSslSocket::readyRead, this, [this] { readAvailable(); });
    connect(s, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) { checkCertificate(errors); });
    connect(s, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) { socketFailed(error); });
    connect(s, &QSslSocket::disconnected, this, [this] { socketFailed(QAbstractSocket::RemoteHostClosedError); });
  }

  void sendRequest() {
    if (ended_ || written_) return;
    connectTimer_.cancel();
    // From here on the server may act on the request, whatever happens next.
    written_ = true;
    socket_->write(requestBytes_);
    requestBytes_.clear();
    restartReceiveTimer();
  }

  void restartReceiveTimer() {
    if (!ended_ && written_ && receiveTimeout_.count() > 0) {
      receiveTimer_ = timers_.startTimer(receiveTimeout_, [this] { timeOut(TransportFailureKind::receiveTimeout); });
    }
  }

  void checkCertificate(const QList<QSslError>& errors) {
    if (ended_ || !socket_) return;
    const QByteArray der = socket_->peerCertificate().toDer();
    const auto pool = pool_.lock();
    if (pool && pool->acceptor() && !der.isEmpty() && pool->acceptor()(url_.host(), portOf(url_), der)) {
      // Only this connection, only these errors: the pin replaced the chain check.
      socket_->ignoreSslErrors(errors);
    } else {
      certificateRefused_ = true;
    }
  }

  void timeOut(TransportFailureKind kind) {
    if (ended_) return;
    const bool connecting = kind == TransportFailureKind::connectionTimeout;
    fail(TransportFailure(kind, QStringLiteral("%1 %2 timed out")
                                    .arg(connecting ? QStringLiteral("Connecting to") : QStringLiteral("Waiting for"),
                                         hostForText(url_))));
  }

  void socketFailed(QAbstractSocket::SocketError error) {
    if (ended_) return;
    // What arrived before the close is still the answer's.
    if (!readAvailable()) return;
    if (reader_.bodyEndsAtClose() && error == QAbstractSocket::RemoteHostClosedError) {
      complete();
      return;
    }
    if (retryOnFreshConnection()) return;
    fail(failureFor(error));
  }

  TransportFailure failureFor(QAbstractSocket::SocketError error) const {
    const QString host = hostForText(url_);
    if (written_) {
      TransportFailure lost(TransportFailureKind::connectionError,
                            QStringLiteral("Connection to %1 was lost before the answer was complete").arg(host),
                            FailureCause::other);
      lost.setRequestMayHaveArrived();
      return lost;
    }
    if (certificateRefused_) {
      return TransportFailure(TransportFailureKind::badCertificate,
                              QStringLiteral("Certificate of %1 was not accepted").arg(host), FailureCause::tls);
    }
    switch (error) {
      case QAbstractSocket::SslHandshakeFailedError:
      case QAbstractSocket::SslInternalError:
      case QAbstractSocket::SslInvalidUserDataError:
        return TransportFailure(TransportFailureKind::connectionError,
                                QStringLiteral("Secure connection to %1 failed").arg(host), FailureCause::tls);
      default:
        // Nothing was written: whatever went wrong happened while connecting.
        return TransportFailure(TransportFailureKind::connectionError,
                                QStringLiteral("Connection to %1 failed").arg(host), FailureCause::other);
    }
  }

  // Reads and delivers what has arrived; false when the attempt ended (or was destroyed) meanwhile.
  bool readAvailable() {
    if (ended_ || !socket_) return false;
    if (!written_) return true;
    const QByteArray bytes = socket_->readAll();
    if (bytes.isEmpty()) return true;
    restartReceiveTimer();
    retryBytes_.clear();
    reader_.append(bytes);
    return deliver();
  }

  // Hands the listener what the reader made of the bytes so far.
  bool deliver() {
    std::weak_ptr<int> life = life_;
    const auto alive = [&] { return !life.expired() && !ended_; };
    while (alive()) {
      switch (reader_.next()) {
        case HttpAnswerReader::Step::needMore:
          return true;
        case HttpAnswerReader::Step::head:
          listener_.attemptHead(reader_.status(), reader_.headers(), reader_.reason());
          break;
        case HttpAnswerReader::Step::data:
          listener_.attemptData(reader_.takeData());
          break;
        case HttpAnswerReader::Step::finished:
          complete();
          return false;
        case HttpAnswerReader::Step::malformed:
          return failMalformed();
        case HttpAnswerReader::Step::headTooLarge:
          return failHeaders();
      }
    }
    return false;
  }

  bool failHeaders() {
    TransportFailure failure(TransportFailureKind::badResponse,
                             QStringLiteral("API response headers exceed the size limit"));
    failure.setRequestMayHaveArrived();
    fail(failure);
    return false;
  }

  bool failMalformed() {
    TransportFailure failure(TransportFailureKind::badResponse,
                             QStringLiteral("%1 sent a malformed answer").arg(hostForText(url_)),
                             FailureCause::format);
    failure.setRequestMayHaveArrived();
    fail(failure);
    return false;
  }

  void complete() {
    if (ended_) return;
    ended_ = true;
    // Bytes beyond the answer mean the framing cannot be trusted for another request.
    release(reader_.connectionReusable());
    listener_.attemptFinished();
  }

  void fail(const TransportFailure& failure) {
    if (ended_) return;
    ended_ = true;
    release(false);
    listener_.attemptFailed(failure);
  }

  // Stops the timers and lets go of the connection: back to the pool after a complete answer
  // that allows it, closed otherwise.
  void release(bool reusable) {
    connectTimer_.cancel();
    receiveTimer_.cancel();
    if (!socket_) return;
    QObject::disconnect(socket_.get(), nullptr, this, nullptr);
    auto pool = pool_.lock();
    if (reusable && pool && socket_->state() == QAbstractSocket::ConnectedState) {
      pool->put(key_, std::move(socket_));
    } else {
      socket_.reset();
    }
  }

  std::weak_ptr<detail::ConnectionPool> pool_;
  AttemptListener& listener_;
  Timers& timers_;
  QUrl url_;
  QString key_;
  bool idempotent_;
  std::chrono::milliseconds connectTimeout_;
  std::chrono::milliseconds receiveTimeout_;
  QByteArray requestBytes_;
  // The request again while a resend on a fresh connection is still allowed.
  QByteArray retryBytes_;
  SocketPtr socket_;
  // Which connectFresh a proxy answer belongs to: a later one (the resend) makes it stale.
  int connectGeneration_ = 0;
  TimerHandle connectTimer_;
  TimerHandle receiveTimer_;

  bool written_ = false;
  bool ended_ = false;
  bool certificateRefused_ = false;

  HttpAnswerReader reader_;

  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

QSslConfiguration tlsConfiguration(const QList<QSslCertificate>& extraCaCertificates) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  if (!extraCaCertificates.isEmpty()) tls.addCaCertificates(extraCaCertificates);
  tls.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
  return tls;
}

}  // namespace

QtAttemptTransport::QtAttemptTransport(CertificateAcceptor acceptor, QList<QSslCertificate> extraCaCertificates,
                                       Timers& timers)
    : pool_(std::make_shared<detail::ConnectionPool>(std::move(acceptor), tlsConfiguration(extraCaCertificates),
                                                     timers)) {}

QtAttemptTransport::~QtAttemptTransport() = default;

std::unique_ptr<Attempt> QtAttemptTransport::start(const AttemptRequest& request, AttemptListener& listener) {
  return std::make_unique<HttpAttempt>(pool_, request, listener);
}

void QtAttemptTransport::dropIdleConnections() { pool_->dropAll(); }

std::size_t QtAttemptTransport::idleConnections() const { return pool_->size(); }

}  // namespace tovrin::kelvo
