/*
 * Makes a self-signed P-256 certificate authority and server certificates signed by it, and writes
 * them as PEM files. The constructor leaves the authority's key and certificate in key_ and
 * certificate_; issue() signs with them and the destructor frees them. Both build a certificate in
 * the same order: key, body, issuer name, extensions, signature, file, with the signature last
 * because it covers the rest. OpenSSL and file errors are non-fatal test expectations, so the code
 * runs on after them unless a key or the authority is absent.
 */
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace orvexAR::test {
namespace {

EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

// Takes value in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical.
bool addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context lets "hash" find the subject's public key and "keyid:always" the issuer's key
  // identifier.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) return false;
  // X509_add_ext stores a copy, appended at the end for -1, so the extension made here is still
  // ours to free.
  const bool ok = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

/// An unsigned certificate of `key` named `commonName`, valid from an hour
/// ago for a day.
X509* newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  X509* certificate = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  // Starting in the past lets a peer whose clock runs a little behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  // The certificate takes its own reference to the key; the caller still has to free its own.
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return certificate;
}

// Writes the certificate if there is one, else the private key, unencrypted.
bool writePem(const std::string& path, X509* certificate, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  const bool ok = certificate ? PEM_write_X509(file, certificate) == 1
                              : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr,
                                                     nullptr) == 1;
  // fclose comes first so the file is closed even after a failed write; its result counts because
  // buffered data may fail only at the flush.
  return std::fclose(file) == 0 && ok;
}

// One counter serves all authorities in the process, starting at 1001, so no two certificates of
// an issuer share a serial.
long nextSerial() {
  static long serial = 1000;
  return ++serial;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& folder, const std::string& name)
    : folder_(folder), caFile_(folder + "/" + name + "-ca.pem") {
  EVP_PKEY* key = newKey();
  EXPECT_NE(key, nullptr);
  // Both handles stay null here; issue() then returns without writing, and the OpenSSL free
  // functions accept null.
  if (!key) return;
  key_ = key;
  X509* certificate = newCertificate(key, name + " test authority", nextSerial());
  certificate_ = certificate;
  // Issuer and subject are the same name, as a self-signed root requires.
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  EXPECT_TRUE(addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE"));
  EXPECT_TRUE(addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign"));
  // issue() depends on this identifier: its authority key identifier is copied from it.
  EXPECT_TRUE(addExtension(certificate, certificate, NID_subject_key_identifier, "hash"));
  EXPECT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
  EXPECT_TRUE(writePem(caFile_, certificate, nullptr)) << caFile_;
}

TestCertificateAuthority::~TestCertificateAuthority() {
  X509_free(static_cast<X509*>(certificate_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

CertificateFiles TestCertificateAuthority::issue(const std::string& name,
                                                 const std::vector<std::string>& ipAddresses,
                                                 const std::vector<std::string>& dnsNames) {
  CertificateFiles files{folder_ + "/" + name + ".pem", folder_ + "/" + name + "-key.pem"};
  auto* issuer = static_cast<X509*>(certificate_);
  EVP_PKEY* key = newKey();
  EXPECT_NE(key, nullptr);
  // The returned paths are filled in even when no file was written.
  if (!key || !issuer) return files;
  X509* certificate = newCertificate(key, name, nextSerial());
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
  std::string alternatives;
  // Builds one comma-separated list, addresses first: one address and one name give
  // "IP:address,DNS:name", with no leading comma.
  for (const std::string& ip : ipAddresses) alternatives += (alternatives.empty() ? "" : ",") + ("IP:" + ip);
  for (const std::string& dns : dnsNames) alternatives += (alternatives.empty() ? "" : ",") + ("DNS:" + dns);
  EXPECT_TRUE(addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE"));
  EXPECT_TRUE(addExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature"));
  EXPECT_TRUE(addExtension(certificate, issuer, NID_ext_key_usage, "serverAuth"));
  EXPECT_TRUE(addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always"));
  if (!alternatives.empty()) {
    EXPECT_TRUE(addExtension(certificate, issuer, NID_subject_alt_name, alternatives));
  }
  // Signed with the authority's key, not with the new key the certificate carries.
  EXPECT_GT(X509_sign(certificate, static_cast<EVP_PKEY*>(key_), EVP_sha256()), 0);
  EXPECT_TRUE(writePem(files.certificate, certificate, nullptr));
  EXPECT_TRUE(writePem(files.key, nullptr, key));
  X509_free(certificate);
  EVP_PKEY_free(key);
  return files;
}

}  // namespace orvexAR::test
