#pragma once
// Certificates for the loopback HTTPS tests, made with OpenSSL in the test:
// a certificate authority (P-256, one day) and the server certificates it
// issues for given IP addresses and DNS names.

#include <string>
#include <vector>

namespace orvexAR::test {

/// A certificate and its key, as PEM files.
struct CertificateFiles {
  std::string certificate;
  std::string key;
};

class TestCertificateAuthority {
 public:
  /// Makes the authority and writes its certificate to
  /// `<folder>/<name>-ca.pem`; fails the current test when OpenSSL refuses.
  TestCertificateAuthority(const std::string& folder, const std::string& name);
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  /// The authority's certificate (the file a client trusts).
  const std::string& caFile() const { return caFile_; }

  /// A server certificate signed by this authority for the addresses and
  /// names, written to `<folder>/<name>.pem` and `<folder>/<name>-key.pem`.
  CertificateFiles issue(const std::string& name, const std::vector<std::string>& ipAddresses,
                         const std::vector<std::string>& dnsNames = {});

 private:
  std::string folder_;
  std::string caFile_;
  void* key_ = nullptr;          ///< EVP_PKEY of the authority
  void* certificate_ = nullptr;  ///< X509 of the authority
};

}  // namespace orvexAR::test
