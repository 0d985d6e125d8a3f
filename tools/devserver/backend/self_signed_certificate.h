#pragma once

#include <QByteArray>

#include <string>

namespace tovrin::devbackend {

// A self-signed certificate and its key, made fresh for each run: EC P-256, valid for a day.
class SelfSignedCertificate {
 public:
  // `subjectAltNames` in OpenSSL's text form ("DNS:a.test,IP:127.0.0.1"); empty: no such extension.
  explicit SelfSignedCertificate(const std::string& commonName, const std::string& subjectAltNames = {});
  ~SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  QByteArray der() const { return der_; }
  void* x509() const { return x509_; }
  void* privateKey() const { return key_; }

 private:
  void* x509_ = nullptr;
  void* key_ = nullptr;
  QByteArray der_;
};

}  // namespace tovrin::devbackend
