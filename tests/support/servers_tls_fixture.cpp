/*
 * Provides a TLS server on loopback and a client configuration that trusts it, both built on one
 * self-signed localhost certificate made in memory at first use. The server counts accepted
 * connections and finished handshakes apart, and it can also accept connections without ever
 * starting TLS.
 */
#include "servers_tls_fixture.h"

#include <QHostAddress>
#include <QSslSocket>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tovrin::servers_test {

namespace {

QByteArray bioBytes(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // Copies the data, which belongs to the BIO and goes when that is freed.
  return QByteArray(data, static_cast<qsizetype>(size));
}

TestCertificate makeLocalhost() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago, so a small clock difference does not make it "not yet valid", until a
  // day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same, and with CA:TRUE below the certificate can serve as its own
  // trust anchor.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (const char* ext : {"subjectAltName", "basicConstraints"}) {
    const char* value = std::string_view(ext) == "subjectAltName" ? "DNS:localhost" : "critical,CA:TRUE";
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, ext, value);
    // The certificate takes a copy, so the extension is freed here.
    X509_add_ext(cert, e, -1);
    X509_EXTENSION_free(e);
  }
  // Signed last, because the signature covers all fields set above.
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the test certificate");
  BIO* certBio = BIO_new(BIO_s_mem());
  BIO* keyBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certBio, cert);
  PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
  TestCertificate out{QSslCertificate(bioBytes(certBio), QSsl::Pem), QSslKey(bioBytes(keyBio), QSsl::Ec, QSsl::Pem)};
  BIO_free(certBio);
  BIO_free(keyBio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace

const TestCertificate& TestCertificate::localhost() {
  // Built once per process, so server and client configuration hold the same certificate.
  static const TestCertificate cert = makeLocalhost();
  return cert;
}

LoopbackTlsServer::LoopbackTlsServer(QList<QByteArray> protocols, bool handshake)
    : protocols_(std::move(protocols)), handshake_(handshake) {
  if (!listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen on loopback");
}

QSslConfiguration LoopbackTlsServer::trustingClientConfig() {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setCaCertificates({TestCertificate::localhost().certificate});
  return config;
}

void LoopbackTlsServer::incomingConnection(qintptr descriptor) {
  auto* socket = new QSslSocket(this);
  socket->setSocketDescriptor(descriptor);
  ++accepted_;
  // The socket stays open and silent, so a client's handshake gets no reply; the server, as its
  // parent, deletes it in the end.
  if (!handshake_) return;
  const auto& cert = TestCertificate::localhost();
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(cert.certificate);
  config.setPrivateKey(cert.key);
  // The client is not asked for a certificate.
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  config.setAllowedNextProtocols(protocols_);
  socket->setSslConfiguration(config);
  // Counted on completion, so a client that rejects the certificate early may raise accepted_
  // alone.
  connect(socket, &QSslSocket::encrypted, this, [this] { ++handshakes_; });
  connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
  socket->startServerEncryption();
}

}  // namespace tovrin::servers_test
