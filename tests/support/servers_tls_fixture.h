#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QSslConfiguration>

namespace tovrin::servers_test {

// A self-signed certificate for "localhost", made at run time.
struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;
  static const TestCertificate& localhost();
};

// A loopback TLS server that completes handshakes offering the given ALPN protocols and then
// holds the connection; or, with `handshake` false, accepts TCP and stays silent.
class LoopbackTlsServer : public QTcpServer {
 public:
  explicit LoopbackTlsServer(QList<QByteArray> protocols, bool handshake = true);
  quint16 boundPort() const { return serverPort(); }
  int handshakes() const { return handshakes_; }
  int accepted() const { return accepted_; }
  // A client configuration that trusts only the test certificate.
  static QSslConfiguration trustingClientConfig();

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  QList<QByteArray> protocols_;
  bool handshake_;
  int handshakes_ = 0;
  int accepted_ = 0;
};

}  // namespace tovrin::servers_test
