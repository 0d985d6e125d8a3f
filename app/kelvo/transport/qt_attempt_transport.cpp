#include "kelvo/transport/qt_attempt_transport.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

namespace tovrin::kelvo {

namespace {

constexpr int kHttpsPort = 443;
constexpr int kHttpPort = 80;

QString hostForText(const QUrl& url) { return url.host().isEmpty() ? QStringLiteral("(no host)") : url.host(); }

class QtAttempt final : public QObject, public Attempt {
 public:
  QtAttempt(QNetworkAccessManager& manager, const CertificateAcceptor& acceptor, const AttemptRequest& request,
            AttemptListener& listener)
      : listener_(listener), acceptor_(acceptor), url_(request.url) {
    QNetworkRequest qrequest(request.url);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qrequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // HTTP/2 takes the authority from the URL; a pinned attempt needs its Host header sent as set.
    qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, !request.pinned);
    for (const auto& [name, value] : request.headers.entries()) {
      if (!request.pinned && name.compare("Host", Qt::CaseInsensitive) == 0) continue;
      if (name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0) continue;
      qrequest.setRawHeader(name, value);
    }

    // Qt 6.4 cuts large brotli-encoded answers short without an error, so answers come
    // uncompressed; the size cap then counts the bytes really received.
    qrequest.setRawHeader("Accept-Encoding", "identity");

    // A POST without body still says so (Content-Length: 0); a server would wait for one.
    const bool bodiless = request.method == "GET" || request.method == "HEAD";
    reply_ = bodiless && !request.body ? manager.sendCustomRequest(qrequest, request.method)
                                       : manager.sendCustomRequest(qrequest, request.method, request.body.value_or(QByteArray()));

    connectTimer_.setSingleShot(true);
    receiveTimer_.setSingleShot(true);
    receiveTimeout_ = request.receiveTimeout;
    connect(&connectTimer_, &QTimer::timeout, this, [this] { timeOut(TransportFailureKind::connectionTimeout); });
    connect(&receiveTimer_, &QTimer::timeout, this, [this] { timeOut(TransportFailureKind::receiveTimeout); });
    if (request.connectTimeout.count() > 0) connectTimer_.start(request.connectTimeout);

    connect(reply_, &QNetworkReply::encrypted, this, [this] { connected(); });
    connect(reply_, &QNetworkReply::requestSent, this, [this] { connected(); });
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
      restartReceiveTimer();
      emitHead();
    });
    connect(reply_, &QNetworkReply::readyRead, this, [this] { readBody(); });
    connect(reply_, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) { checkCertificate(errors); });
    connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });
  }

  ~QtAttempt() override { abort(); }

  void abort() override {
    if (ended_) return;
    ended_ = true;
    release();
  }

 private:
  void connected() {
    connectTimer_.stop();
    restartReceiveTimer();
  }

  void restartReceiveTimer() {
    if (!ended_ && receiveTimeout_.count() > 0 && !connectTimer_.isActive()) receiveTimer_.start(receiveTimeout_);
  }

  void timeOut(TransportFailureKind kind) {
    if (ended_) return;
    const bool connecting = kind == TransportFailureKind::connectionTimeout;
    fail(TransportFailure(kind, QStringLiteral("%1 %2 timed out")
                                    .arg(connecting ? QStringLiteral("Connecting to") : QStringLiteral("Waiting for"),
                                         hostForText(url_))));
  }

  void checkCertificate(const QList<QSslError>& errors) {
    if (ended_ || !reply_) return;
    const QByteArray der = reply_->sslConfiguration().peerCertificate().toDer();
    const int port = url_.port(url_.scheme() == QLatin1String("https") ? kHttpsPort : kHttpPort);
    if (acceptor_ && !der.isEmpty() && acceptor_(url_.host(), port, der)) {
      // Only this reply, only these errors: the pin replaced the chain check.
      reply_->ignoreSslErrors(errors);
    } else {
      certificateRefused_ = true;
    }
  }

  // Returns false when the listener ended or destroyed the attempt meanwhile.
  bool emitHead() {
    if (headSent_ || ended_ || !reply_) return !ended_;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return true;
    headSent_ = true;
    Headers headers;
    for (const auto& [name, value] : reply_->rawHeaderPairs()) headers.add(name, value);
    const QString reason = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    std::weak_ptr<int> life = life_;
    listener_.attemptHead(status.toInt(), headers, reason);
    return !life.expired() && !ended_;
  }

  // Delivers what has arrived; false when the listener stopped the attempt meanwhile.
  bool readBody() {
    if (ended_ || !reply_) return false;
    restartReceiveTimer();
    if (!emitHead()) return false;
    if (!headSent_) return true;
    const QByteArray chunk = reply_->readAll();
    if (chunk.isEmpty()) return true;
    // The listener may end, or even destroy, this attempt while it takes the chunk.
    std::weak_ptr<int> life = life_;
    listener_.attemptData(chunk);
    return !life.expired() && !ended_;
  }

  void finished() {
    if (ended_ || !reply_) return;
    connectTimer_.stop();
    receiveTimer_.stop();
    const bool hasStatus = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const auto error = reply_->error();
    // Statuses like 404 arrive as a reply "error"; with a status they are an ordinary answer.
    if (hasStatus && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied)) {
      if (!readBody()) return;
      ended_ = true;
      release();
      listener_.attemptFinished();
      return;
    }
    fail(failureFor(error));
  }

  TransportFailure failureFor(QNetworkReply::NetworkError error) const {
    const QString host = hostForText(url_);
    if (certificateRefused_) {
      return TransportFailure(TransportFailureKind::badCertificate,
                              QStringLiteral("Certificate of %1 was not accepted").arg(host), FailureCause::tls);
    }
    switch (error) {
      case QNetworkReply::SslHandshakeFailedError:
        return TransportFailure(TransportFailureKind::connectionError,
                                QStringLiteral("Secure connection to %1 failed").arg(host), FailureCause::tls);
      case QNetworkReply::ConnectionRefusedError:
      case QNetworkReply::RemoteHostClosedError:
      case QNetworkReply::HostNotFoundError:
      case QNetworkReply::TemporaryNetworkFailureError:
      case QNetworkReply::NetworkSessionFailedError:
      case QNetworkReply::UnknownNetworkError:
      case QNetworkReply::ProxyConnectionRefusedError:
      case QNetworkReply::ProxyConnectionClosedError:
      case QNetworkReply::ProxyNotFoundError:
      case QNetworkReply::ProxyTimeoutError:
        return TransportFailure(TransportFailureKind::connectionError,
                                QStringLiteral("Connection to %1 failed").arg(host), FailureCause::other);
      case QNetworkReply::TimeoutError:
        return TransportFailure(TransportFailureKind::receiveTimeout,
                                QStringLiteral("Waiting for %1 timed out").arg(host));
      case QNetworkReply::OperationCanceledError:
        return TransportFailure(TransportFailureKind::cancel, QStringLiteral("Request to %1 was cancelled").arg(host));
      default:
        return TransportFailure(TransportFailureKind::unknown,
                                QStringLiteral("Request to %1 failed (network error %2)").arg(host).arg(int(error)),
                                FailureCause::other);
    }
  }

  void fail(const TransportFailure& failure) {
    ended_ = true;
    release();
    listener_.attemptFailed(failure);
  }

  // Stops timers and lets go of the reply; its connection goes back to the manager's pool
  // after a normal end, or is closed when the reply is aborted midway.
  void release() {
    connectTimer_.stop();
    receiveTimer_.stop();
    if (QNetworkReply* reply = reply_.data()) {
      reply_.clear();
      reply->disconnect(this);
      if (!reply->isFinished()) reply->abort();
      reply->deleteLater();
    }
  }

  AttemptListener& listener_;
  CertificateAcceptor acceptor_;
  QUrl url_;
  QPointer<QNetworkReply> reply_;
  QTimer connectTimer_;
  QTimer receiveTimer_;
  std::chrono::milliseconds receiveTimeout_{0};
  bool headSent_ = false;
  bool ended_ = false;
  bool certificateRefused_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace

QtAttemptTransport::QtAttemptTransport(CertificateAcceptor acceptor) : acceptor_(std::move(acceptor)) {
  manager_.setAutoDeleteReplies(false);
  manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtAttemptTransport::~QtAttemptTransport() = default;

std::unique_ptr<Attempt> QtAttemptTransport::start(const AttemptRequest& request, AttemptListener& listener) {
  return std::make_unique<QtAttempt>(manager_, acceptor_, request, listener);
}

}  // namespace tovrin::kelvo
