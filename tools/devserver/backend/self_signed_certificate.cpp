/*
 * Makes a P-256 key and an X.509 certificate signed with that same key, entirely in the
 * constructor. The object then owns both OpenSSL handles, stored as void pointers so that the
 * header needs no OpenSSL, and keeps a DER copy of the certificate. The accessors lend the handles
 * out without giving up ownership.
 */
#include "self_signed_certificate.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace tovrin::devbackend {

namespace {

// Starting an hour in the past lets a client whose clock runs slightly behind accept the
// certificate.
constexpr auto kBackdate = std::chrono::hours(1);
constexpr auto kValidity = std::chrono::hours(24);

}  // namespace

SelfSignedCertificate::SelfSignedCertificate(const std::string& commonName, const std::string& subjectAltNames) {
  // The holders free both handles if anything below throws; the destructor does not run for an
  // object whose constructor failed.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyHolder(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> certHolder(X509_new(), X509_free);
  if (!keyHolder || !certHolder) throw std::runtime_error("cannot make a certificate");
  EVP_PKEY* key = keyHolder.get();
  X509* cert = certHolder.get();
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit, so that 0xff becomes 0x7f: the serial stays below 2^63 and its DER form
  // needs no extra leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert));
  BN_free(serialNumber);
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  X509_gmtime_adj(X509_getm_notBefore(cert), -std::chrono::seconds(kBackdate).count());
  X509_gmtime_adj(X509_getm_notAfter(cert), std::chrono::seconds(kValidity).count());
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  // Issuer equal to subject marks the certificate as self-signed. The name is copied, so its entry
  // has to be added first.
  X509_set_issuer_name(cert, name);
  if (!subjectAltNames.empty()) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, subjectAltNames.c_str());
    if (!extension) throw std::runtime_error("cannot add the certificate's alternative names");
    // The certificate takes a copy, so the extension is freed here; -1 appends it at the end.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes after every other change because the signature covers all the fields set above.
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign a certificate");
  unsigned char* out = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself; QByteArray copies it before it is
  // freed.
  const int size = i2d_X509(cert, &out);
  der_ = QByteArray(reinterpret_cast<const char*>(out), size);
  OPENSSL_free(out);
  // Ownership passes to the members only now, when nothing that can throw is left.
  x509_ = certHolder.release();
  key_ = keyHolder.release();
}

SelfSignedCertificate::~SelfSignedCertificate() {
  X509_free(static_cast<X509*>(x509_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

}  // namespace tovrin::devbackend
