/*
 * Builds throwaway TLS identities with OpenSSL and writes them as PEM files, so callers deal only
 * in paths. The first testCertificates() call runs generate(), which makes two CAs in memory and
 * signs the server certificates with them, apart from the self-signed one. The folder is read
 * once, during that call, so setCertificateFolder() has to come first. CA private keys are never
 * written to disk. A failure in an OpenSSL step or in opening a file aborts the process.
 */
#include "support/TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <stdexcept>

namespace testsupport {

namespace {

// Allocated once and never deleted, so code that runs during static destruction can still lock it.
std::mutex& folderMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::string& folderStorage() {
  static auto* folder = new std::string();
  return *folder;
}

// The folder given to setCertificateFolder (created when missing), else a new one under the
// system's temporary folder.
std::string certificateFolder() {
  // Copied under the lock, so that the file system work below runs without holding it.
  std::string folder;
  {
    std::lock_guard lock(folderMutex());
    folder = folderStorage();
  }
  std::error_code ec;
  if (folder.empty()) {
    std::string pattern = std::filesystem::temp_directory_path(ec).string() + "/velantrix-certs-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so pattern holds the real folder name
    // afterwards.
    if (ec || !mkdtemp(pattern.data())) std::abort();
    return pattern;
  }
  // The return value is also false when the folder already exists, so only ec tells a failure.
  std::filesystem::create_directories(folder, ec);
  if (ec) std::abort();
  return folder;
}

}  // namespace

void setCertificateFolder(std::string folder) {
  std::lock_guard lock(folderMutex());
  folderStorage() = std::move(folder);
}

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "TestCertificates: %s failed\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// For OpenSSL calls that return exactly 1 on success; 0 and negative results both abort.
void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

KeyPtr makeKey() {
  // P-256 keys are quick to make, so a test process pays a few milliseconds, not seconds.
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EVP_EC_gen");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the extension code both certificates: "hash" reads the subject's public key, "keyid" the
  // issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("X509V3_EXT_conf_nid");
  // X509_add_ext stores a copy (-1 appends it), so ext is still ours to free.
  check(X509_add_ext(cert, ext, -1), "X509_add_ext");
  X509_EXTENSION_free(ext);
}

struct Identity {
  KeyPtr key;
  CertPtr cert;
};

// A certificate for subjectKey, signed by issuer (or self-signed when issuer is null).
CertPtr makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, const Identity* issuer, bool isCA,
                        const char* subjectAltName, long notBeforeOffset, long notAfterOffset) {
  CertPtr cert(X509_new());
  if (!cert) fail("X509_new");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2), "X509_set_version");

  unsigned char serialBytes[16];
  check(RAND_bytes(serialBytes, sizeof serialBytes), "RAND_bytes");
  // A first byte of 0xff becomes 0x7f, which leaves 127 random bits.
  serialBytes[0] &= 0x7f;  // positive
  BIGNUM* serial = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
  if (!serial || !BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()))) fail("serial");
  BN_free(serial);

  // Both offsets are seconds from now; a negative one lies in the past.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBeforeOffset)) fail("notBefore");
  if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfterOffset)) fail("notAfter");

  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velantrix Tests"),
                                   -1, -1, 0),
        "subject O");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
        "subject CN");
  // A self-signed certificate is its own issuer, so its subject name must be complete before it is
  // copied here. The public key must also be set before the extensions, because the subject key
  // identifier is a hash of it.
  X509* issuerCert = issuer ? issuer->cert.get() : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)), "X509_set_issuer_name");
  check(X509_set_pubkey(cert.get(), subjectKey), "X509_set_pubkey");

  addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
  if (issuer) addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
  if (isCA) {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
    // A leaf needs a non-null subjectAltName; the CA branch never reads it, so CAs pass null.
    addExtension(cert.get(), issuerCert, NID_subject_alt_name, subjectAltName);
  }

  // Signing comes last because the signature covers every field and extension set above; a later
  // change would invalidate it.
  EVP_PKEY* signingKey = issuer ? issuer->key.get() : subjectKey;
  // Returns the signature's size on success, not 1, so check() does not fit here.
  if (X509_sign(cert.get(), signingKey, EVP_sha256()) <= 0) fail("X509_sign");
  return cert;
}

void writeCertificate(X509* cert, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("fopen certificate");
  check(PEM_write_X509(file, cert), "PEM_write_X509");
  std::fclose(file);
}

void writeKey(EVP_PKEY* key, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("fopen key");
  // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
  check(PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr), "PEM_write_PrivateKey");
  std::fclose(file);
}

constexpr long kDay = 24L * 60 * 60;
constexpr const char* kLoopbackNames = "IP:127.0.0.1,DNS:localhost";

// The name serves as both common name and file stem: "server" gives server.pem and server.key in
// the folder. Names must therefore differ, or a later leaf overwrites an earlier one.
CertificatePair makeLeaf(const std::string& folder, const std::string& name, const Identity* issuer,
                         const char* subjectAltName, long notBefore = -kDay, long notAfter = 30 * kDay) {
  KeyPtr key = makeKey();
  CertPtr cert = makeCertificate(key.get(), name, issuer, false, subjectAltName, notBefore, notAfter);
  CertificatePair pair{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
  writeCertificate(cert.get(), pair.certificatePath);
  writeKey(key.get(), pair.keyPath);
  return pair;
}

TestCertificates generate() {
  const std::string folder = certificateFolder();
  TestCertificates out;

  // The key comes first because the certificate is made from it; cert stays null until the next
  // statement.
  Identity ca{makeKey(), nullptr};
  ca.cert = makeCertificate(ca.key.get(), "Velantrix Test CA", nullptr, true, nullptr, -kDay, 30 * kDay);
  out.caPath = folder + "/ca.pem";
  writeCertificate(ca.cert.get(), out.caPath);

  // This CA's certificate is not written out, so verification against caPath cannot reach it.
  Identity otherCA{makeKey(), nullptr};
  otherCA.cert = makeCertificate(otherCA.key.get(), "Untrusted CA", nullptr, true, nullptr, -kDay, 30 * kDay);

  out.trusted = makeLeaf(folder, "server", &ca, kLoopbackNames);
  out.untrustedIssuer = makeLeaf(folder, "untrusted-issuer", &otherCA, kLoopbackNames);
  out.selfSigned = makeLeaf(folder, "self-signed", nullptr, kLoopbackNames);
  out.wrongHost = makeLeaf(folder, "wrong-host", &ca, "DNS:wrong-host.invalid");
  // Valid from ten days ago until one day ago, so only the dates are wrong.
  out.expired = makeLeaf(folder, "expired", &ca, kLoopbackNames, -10 * kDay, -kDay);
  return out;
}

}  // namespace

const TestCertificates& testCertificates() {
  // Threads that arrive during generation wait for it to finish; afterwards the result is only
  // read.
  static std::once_flag once;
  static TestCertificates certificates;
  std::call_once(once, [] { certificates = generate(); });
  return certificates;
}

}  // namespace testsupport
