#pragma once
// TLS material for the local test servers and the demo ad server, generated once per process
// with OpenSSL (no key is ever committed). Thread-safe: generated on first use.
#include <string>

namespace testsupport {

// A certificate chain file (leaf only) and its private key, both PEM files.
struct CertificatePair {
  std::string certificatePath;
  std::string keyPath;
};

struct TestCertificates {
  // The test CA: point Settings::caBundlePath here to trust the test servers.
  std::string caPath;
  // Signed by the test CA, SAN IP:127.0.0.1 and DNS:localhost. The normal server identity.
  CertificatePair trusted;
  // Right host names, but signed by a second CA that nobody trusts.
  CertificatePair untrustedIssuer;
  // Self-signed, right host names.
  CertificatePair selfSigned;
  // Signed by the test CA, but only for DNS:wrong-host.invalid.
  CertificatePair wrongHost;
  // Signed by the test CA, right host names, but expired a day ago.
  CertificatePair expired;
};

// Where the certificates are written; call before the first testCertificates(). The test
// programs put them in their temporary root; by default a new folder under $TMPDIR is made.
void setCertificateFolder(std::string folder);

// The process's certificates (generated on the first call; aborts if OpenSSL fails).
const TestCertificates& testCertificates();

}  // namespace testsupport
